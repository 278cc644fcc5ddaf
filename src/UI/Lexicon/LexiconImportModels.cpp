/*
 * Holds the state behind the two import sheets and turns the user's choices into plans that the
 * lexicon applies. A model keeps a working copy of each plan; picking another target builds that
 * plan anew from its source document, while ticks and names are edited in place. Edits that take
 * effect end in `changed`, from which the sheets redraw. Importing hands the plans to
 * `applyImport` and then reports, cancelling reports without applying, and the reporter drops
 * whatever comes second. The bundle model plans its merges again at import time, because earlier
 * rows may have altered the same library.
 */
#include "UI/Lexicon/LexiconImportModels.h"

#include "Lexicon/LexiconImporter.h"
#include "UI/Lexicon/LexiconImportTexts.h"

#include <algorithm>

namespace wf {

namespace {

using Action = LexiconImportPlan::EntryDelta::Action;

// Looks the id up in the store's current list and returns a copy. It is absent when the library is
// gone or is not a user library; callers then skip the planning.
std::optional<LexiconLibrary> userLibrary(const LexiconLibrariesPort& lexicon, const QUuid& libId) {
    for (const LexiconLibrary& library : lexicon.libraries()) {
        if (library.id == libId && library.kind.isUser()) {
            return library;
        }
    }
    return std::nullopt;
}

// Reads the store on each call, so a library added or renamed since shows up at the sheet's next
// refresh. Libraries of other kinds are left out, matching what `userLibrary` accepts as a merge
// target.
std::vector<LexiconImportChoice> targetChoices(const LexiconLibrariesPort& lexicon,
                                               const QString& mergePrefix) {
    std::vector<LexiconImportChoice> choices{
        {QStringLiteral("Als neues Wörterbuch anlegen"), LexiconImportTarget::createNew()}};
    for (const LexiconLibrary& library : lexicon.libraries()) {
        if (library.kind.isUser()) {
            choices.push_back({mergePrefix + library.name, LexiconImportTarget::mergeInto(library.id)});
        }
    }
    return choices;
}

// Whatever is not a merge counts as a new library.
LexiconImportTarget targetOf(const LexiconImportPlan& plan) {
    return plan.resolution.kind == LexiconImportPlan::Resolution::Kind::mergeInto
               ? LexiconImportTarget::mergeInto(plan.resolution.libId)
               : LexiconImportTarget::createNew();
}

} // namespace

void LexiconImportReport::operator()(LexiconImportOutcome outcome) {
    if (reported_) {
        return;
    }
    // Set before the callback runs: if `onClose_` closes the sheet, the sheet's `cancel` comes
    // back here and must find the report already made.
    reported_ = true;
    if (onClose_) {
        onClose_(outcome);
    }
}

// ---- preview ----

LexiconImportPreviewModel::LexiconImportPreviewModel(LexiconLibrariesPort lexicon, LexiconImportPlan plan,
                                                     LexiconImportReport::OnClose onClose, QObject* parent)
    : QObject(parent)
    , lexicon_(std::move(lexicon))
    , plan_(std::move(plan))
    , report_(std::move(onClose)) {
    resolutionTag_ = targetOf(plan_);
    if (resolutionTag_.kind == LexiconImportTarget::Kind::mergeInto) {
        // Unused while merging, but kept ready: switching to a new library passes this name to the
        // new resolution.
        createName_ = plan_.sourceDocument.library.name;
    } else {
        createName_ = plan_.resolution.name;
        wantsNameFocus_ = createName_.trimmed().isEmpty();
    }
    // The picker and the subtitle follow the lexicon's libraries.
    lexicon_.librariesChanged(this, [this] { Q_EMIT changed(); });
}

std::vector<LexiconImportChoice> LexiconImportPreviewModel::choices() const {
    return targetChoices(lexicon_, QStringLiteral("In bestehendes mergen: "));
}

QString LexiconImportPreviewModel::sourceLine() const {
    return LexiconImportTexts::previewSourceLine(plan_.sourceDocument);
}

QString LexiconImportPreviewModel::resolutionSubtitle() const {
    return LexiconImportTexts::resolutionSubtitle(plan_, lexicon_.libraries());
}

std::optional<QString> LexiconImportPreviewModel::identicalOnlyBanner() const {
    return LexiconImportTexts::identicalOnlyBanner(plan_);
}

std::vector<LexiconImportPlan::EntryDelta> LexiconImportPreviewModel::deltas(Action action) const {
    std::vector<LexiconImportPlan::EntryDelta> matching;
    std::copy_if(plan_.entryDeltas.begin(), plan_.entryDeltas.end(), std::back_inserter(matching),
                 [action](const auto& delta) { return delta.action == action; });
    return matching;
}

// An identical entry has nothing to import and belongs to neither set, so it reads as unselected.
bool LexiconImportPreviewModel::isSelected(const LexiconImportPlan::EntryDelta& delta) const {
    switch (delta.action) {
    case Action::add:
        return plan_.selectedAddIds.contains(delta.id());
    case Action::update:
        return plan_.selectedUpdateIds.contains(delta.id());
    case Action::identical:
        break;
    }
    return false;
}

bool LexiconImportPreviewModel::isSectionSelected(Action action) const {
    // Comparing sizes is enough because the setters below admit only ids of the section's own
    // deltas. With 3 additions and 2 of them ticked, 2 == 3 fails and the box stays clear. For
    // `identical` the update set is picked, but the first test below already makes the answer
    // false.
    const QSet<QUuid>& set = action == Action::add ? plan_.selectedAddIds : plan_.selectedUpdateIds;
    return action != Action::identical &&
           set.size() == (action == Action::add ? plan_.addCount() : plan_.updateCount());
}

bool LexiconImportPreviewModel::createNameTrimmedIsEmpty() const {
    return createName_.trimmed().isEmpty();
}

bool LexiconImportPreviewModel::isImportDisabled() const {
    return LexiconImportDecisions::isSingleImportDisabled(plan_.resolution, createName_.trimmed());
}

void LexiconImportPreviewModel::setResolution(const LexiconImportTarget& target) {
    // Choosing the current target again must not rebuild the plan, which would throw away the
    // user's ticks. This sheet offers no skip, so that kind is ignored.
    if (target == resolutionTag_ || target.kind == LexiconImportTarget::Kind::skip) {
        return;
    }
    if (target.kind == LexiconImportTarget::Kind::createNew) {
        // The new plan is complete before it is assigned, so it can be built from the document
        // inside the plan it replaces. The typed name is not passed to `buildPlan`, hence the
        // resolution set afterwards.
        plan_ = LexiconImporter::buildPlan(plan_.sourceDocument, std::nullopt);
        plan_.resolution = LexiconImportPlan::Resolution::createNew(createName_);
    } else {
        const auto library = userLibrary(lexicon_, target.libId);
        if (!library) {
            return;
        }
        plan_ = LexiconImporter::buildPlan(plan_.sourceDocument, library);
    }
    resolutionTag_ = target;
    // Goes first so that the list has rows for the new deltas before `changed` updates their
    // ticks.
    Q_EMIT planReplaced();
    Q_EMIT changed();
}

void LexiconImportPreviewModel::setCreateName(const QString& name) {
    // Also ends the round trip from the sheet, whose text field reports back the text that
    // `refresh` put into it.
    if (name == createName_) {
        return;
    }
    createName_ = name;
    // While merging, the name is stored but the plan keeps its merge resolution; `setResolution`
    // picks the name up later.
    if (resolutionTag_.kind == LexiconImportTarget::Kind::createNew) {
        plan_.resolution = LexiconImportPlan::Resolution::createNew(name);
    }
    Q_EMIT changed();
}

void LexiconImportPreviewModel::setSelected(const QUuid& entryId, Action action, bool selected) {
    if (action == Action::identical) {
        return;
    }
    // Keeps foreign ids out of the sets: an id from another section would upset the size
    // comparison in `isSectionSelected`.
    const bool inSection =
        std::any_of(plan_.entryDeltas.begin(), plan_.entryDeltas.end(),
                    [&](const auto& delta) { return delta.action == action && delta.id() == entryId; });
    if (!inSection) {
        return;
    }
    QSet<QUuid>& set = action == Action::add ? plan_.selectedAddIds : plan_.selectedUpdateIds;
    if (selected) {
        set.insert(entryId);
    } else {
        set.remove(entryId);
    }
    Q_EMIT changed();
}

void LexiconImportPreviewModel::setSectionSelected(Action action, bool selected) {
    if (action == Action::identical) {
        return;
    }
    QSet<QUuid>& set = action == Action::add ? plan_.selectedAddIds : plan_.selectedUpdateIds;
    // Deselecting is finished here; selecting refills the set from the deltas.
    set.clear();
    if (selected) {
        for (const auto& delta : plan_.entryDeltas) {
            if (delta.action == action) {
                set.insert(delta.id());
            }
        }
    }
    Q_EMIT changed();
}

void LexiconImportPreviewModel::importNow() {
    if (isImportDisabled() || report_.reported()) {
        return;
    }
    // Taken from the ticks before the plan is applied and reported after it, so the callback runs
    // once the import call has returned.
    const LexiconImportOutcome outcome =
        LexiconImportDecisions::singleOutcome(plan_.selectedAddIds, plan_.selectedUpdateIds);
    lexicon_.applyImport(plan_);
    report_(outcome);
}

// Has no effect after `importNow` has reported, so the sheet can call it however it closes.
void LexiconImportPreviewModel::cancel() {
    report_(LexiconImportOutcome::cancelledAll);
}

// ---- bundle ----

bool LexiconBundleImportModel::Row::nameRequired() const {
    return resolutionTag.kind == LexiconImportTarget::Kind::createNew && customName.trimmed().isEmpty();
}

LexiconImportDecisions::BundleRowSnapshot LexiconBundleImportModel::Row::snapshot() const {
    // Taking part, lacking a name, and having something ticked. `applyAll` calls this on a copy
    // whose plan may be newer than the row's.
    return {isActive(), nameRequired(), !plan.selectedAddIds.isEmpty() || !plan.selectedUpdateIds.isEmpty()};
}

LexiconBundleImportModel::LexiconBundleImportModel(LexiconLibrariesPort lexicon,
                                                   std::vector<LexiconImportPlan> plans, QString fileName,
                                                   OnClose onClose, QObject* parent)
    : QObject(parent)
    , lexicon_(std::move(lexicon))
    , fileName_(std::move(fileName))
    , onClose_(std::move(onClose))
    , report_([this](LexiconImportOutcome outcome) {
        // `libCount_` is read when the report is made, not when this function is built, so
        // `applyAll` has to set it first. Cancelling before an import reports 0.
        if (onClose_) {
            onClose_(outcome, libCount_);
        }
    }) {
    for (LexiconImportPlan& plan : plans) {
        Row row;
        row.resolutionTag = targetOf(plan);
        row.customName = row.resolutionTag.kind == LexiconImportTarget::Kind::mergeInto
                             ? plan.sourceDocument.library.name
                             : plan.resolution.name;
        // Moved last: the target and the name above are read from `plan`.
        row.plan = std::move(plan);
        rows_.push_back(std::move(row));
    }
    lexicon_.librariesChanged(this, [this] { Q_EMIT changed(); });
}

std::vector<LexiconImportChoice> LexiconBundleImportModel::choices() const {
    auto choices = targetChoices(lexicon_, QStringLiteral("Mergen mit: "));
    choices.push_back({QStringLiteral("Überspringen"), LexiconImportTarget::skip()});
    return choices;
}

LexiconBundleImportModel::Totals LexiconBundleImportModel::totals() const {
    Totals totals;
    for (const Row& row : rows_) {
        // A skipped row keeps its plan, so its counts have to be left out here.
        if (row.isActive()) {
            totals.adds += row.plan.addCount();
            totals.updates += row.plan.updateCount();
            totals.identicals += row.plan.identicalCount();
        }
    }
    return totals;
}

int LexiconBundleImportModel::activeCount() const {
    return static_cast<int>(
        std::count_if(rows_.begin(), rows_.end(), [](const Row& row) { return row.isActive(); }));
}

bool LexiconBundleImportModel::isImportDisabled() const {
    std::vector<LexiconImportDecisions::BundleRowSnapshot> snapshots;
    for (const Row& row : rows_) {
        snapshots.push_back(row.snapshot());
    }
    return LexiconImportDecisions::isBundleImportDisabled(snapshots);
}

// Gives null for an index outside the rows, which the callers treat as nothing to do.
LexiconBundleImportModel::Row* LexiconBundleImportModel::row(int index) {
    return index >= 0 && index < static_cast<int>(rows_.size()) ? &rows_[static_cast<std::size_t>(index)]
                                                                : nullptr;
}

void LexiconBundleImportModel::applyResolutionChange(int index, const LexiconImportTarget& target) {
    Row* changedRow = row(index);
    if (changedRow == nullptr) {
        return;
    }
    // Skipping matches neither branch: the plan stays as it was and just the tag changes. Leaving
    // the skip again builds a fresh plan.
    if (target.kind == LexiconImportTarget::Kind::createNew) {
        changedRow->plan = LexiconImporter::buildPlan(changedRow->plan.sourceDocument, std::nullopt);
        changedRow->plan.resolution = LexiconImportPlan::Resolution::createNew(changedRow->customName);
    } else if (target.kind == LexiconImportTarget::Kind::mergeInto) {
        const auto library = userLibrary(lexicon_, target.libId);
        if (!library) {
            return; // gone meanwhile: the choice is not offered any more
        }
        changedRow->plan = LexiconImporter::buildPlan(changedRow->plan.sourceDocument, library);
    }
    changedRow->resolutionTag = target;
    Q_EMIT changed();
}

void LexiconBundleImportModel::setCustomName(int index, const QString& name) {
    if (Row* changedRow = row(index); changedRow != nullptr && changedRow->customName != name) {
        // The plan's resolution is not touched; `applyAll` writes the current name into it.
        changedRow->customName = name;
        Q_EMIT changed();
    }
}

void LexiconBundleImportModel::toggleExpanded(int index) {
    if (Row* changedRow = row(index)) {
        changedRow->isExpanded = !changedRow->isExpanded;
        Q_EMIT changed();
    }
}

LexiconImportPlan LexiconBundleImportModel::replanKeepingTicks(const LexiconImportPlan& previous,
                                                               const std::optional<LexiconLibrary>& target) {
    LexiconImportPlan plan = LexiconImporter::buildPlan(previous.sourceDocument, target);
    plan.resolution = previous.resolution;
    // Looks in both sets, since an entry may have turned from an addition into an update. Say a
    // and b were ticked additions and c an unticked one, and the library now holds a unchanged and
    // b in another version: b is now an update and keeps its tick, c is still an addition and
    // loses the one `buildPlan` gave it.
    const auto ticked = [&previous](const QUuid& id) {
        return previous.selectedAddIds.contains(id) || previous.selectedUpdateIds.contains(id);
    };
    for (QSet<QUuid>* set : {&plan.selectedAddIds, &plan.selectedUpdateIds}) {
        for (auto it = set->begin(); it != set->end();) {
            // `erase` returns the iterator after the removed id; stepping on from an erased one
            // would be invalid.
            it = ticked(*it) ? std::next(it) : set->erase(it);
        }
    }
    return plan;
}

void LexiconBundleImportModel::applyAll() {
    if (isImportDisabled() || report_.reported()) {
        return;
    }
    std::vector<LexiconImportDecisions::BundleRowSnapshot> applied;
    libCount_ = 0;
    for (const Row& row : rows_) {
        // A copy, so the row that the sheet shows stays unchanged while the import runs.
        LexiconImportPlan plan = row.plan;
        if (row.isActive()) {
            if (row.resolutionTag.kind == LexiconImportTarget::Kind::createNew) {
                plan.resolution = LexiconImportPlan::Resolution::createNew(row.customName);
            } else if (const auto library = userLibrary(lexicon_, plan.resolution.libId)) {
                // The library as the earlier rows left it.
                plan = replanKeepingTicks(plan, library);
            }
            lexicon_.applyImport(plan);
        }
        // The snapshot describes the plan as applied. A merge that an earlier row made redundant
        // has no ticks left and does not count: a new library with ticked entries, such a merge
        // and a skipped row give 1 + 0 + 0 = 1.
        Row snapshotRow = row;
        snapshotRow.plan = std::move(plan);
        const auto snapshot = snapshotRow.snapshot();
        libCount_ += snapshot.isActive && snapshot.hasAnyAddOrUpdate ? 1 : 0;
        applied.push_back(snapshot);
    }
    report_(LexiconImportDecisions::bundleOutcome(applied));
}

void LexiconBundleImportModel::cancel() {
    report_(LexiconImportOutcome::cancelledAll);
}

} // namespace wf
