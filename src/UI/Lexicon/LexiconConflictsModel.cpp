/*
 * Finds terms that occur more than once in the lexicon's libraries, keeps the user's choices for
 * them and merges the ticked groups. refresh replaces groups_ and drops ticks and targets that no
 * longer fit; the other methods work on the groups of that last run. Choices are stored by group
 * id, not by pointer, so they survive the replacement. A merge goes through the lexicon port and
 * ends in another refresh, and changed tells the page to draw again.
 */
#include "UI/Lexicon/LexiconConflictsModel.h"

#include "UI/Components/GermanFormat.h"

#include <algorithm>

namespace wf {

namespace {

// The rule for a target: it belongs to the group and can be written, as it is the entry a merge
// extends. chooseTarget applies it to a new choice, refresh to the stored ones.
bool isWritableOccurrence(const LexiconConflictGroup& group, const QUuid& entryId) {
    return std::ranges::any_of(group.occurrences, [&](const LexiconConflictOccurrence& occurrence) {
        return occurrence.id == entryId && !occurrence.isReadOnly;
    });
}

} // namespace

LexiconConflictsModel::LexiconConflictsModel(LexiconLibrariesPort lexicon, QObject* parent)
    : QObject(parent)
    , lexicon_(std::move(lexicon)) {}

// The pointers lead into groups_ and hold only until the next refresh assigns a new vector.
std::vector<const LexiconConflictGroup*> LexiconConflictsModel::mergeableGroups() const {
    std::vector<const LexiconConflictGroup*> mergeable;
    for (const LexiconConflictGroup& group : groups_) {
        if (group.isMergeable()) {
            mergeable.push_back(&group);
        }
    }
    return mergeable;
}

// The default is not written into chosenTargets_, so without a choice by the user it follows
// whatever the next refresh detects. It can be empty too.
std::optional<QUuid> LexiconConflictsModel::effectiveTarget(const LexiconConflictGroup& group) const {
    const auto chosen = chosenTargets_.find(group.id);
    return chosen != chosenTargets_.end() ? std::optional(chosen->second) : group.defaultTargetId;
}

std::optional<QString> LexiconConflictsModel::chosenIPA(const QString& groupId) const {
    const auto chosen = chosenIPAs_.find(groupId);
    return chosen != chosenIPAs_.end() ? std::optional(chosen->second) : std::nullopt;
}

// Takes the same target and IPA that mergeSelected passes to mergeConflict, so the preview starts
// from the choices the merge will use.
std::optional<LexiconMergeProposal> LexiconConflictsModel::proposal(const LexiconConflictGroup& group) const {
    const auto target = effectiveTarget(group);
    if (!target) {
        return std::nullopt;
    }
    return LexiconConflictDetector::proposal(group, *target, chosenIPA(group.id));
}

QString LexiconConflictsModel::shownIPA(const LexiconConflictGroup& group) const {
    if (auto chosen = chosenIPA(group.id)) {
        return *chosen;
    }
    const auto merged = proposal(group);
    return merged && merged->mergedIPA ? *merged->mergedIPA : QString();
}

QString LexiconConflictsModel::headerTitle() const {
    if (groups_.empty()) {
        return QStringLiteral("Keine doppelten Begriffe");
    }
    return GermanFormat::counted(static_cast<std::int64_t>(groups_.size()),
                                 QStringLiteral("doppelter Begriff"), QStringLiteral("doppelte Begriffe")) +
           QStringLiteral(" · ") + GermanFormat::count(static_cast<std::int64_t>(selection_.size())) +
           QStringLiteral(" ausgewählt · ") +
           GermanFormat::count(static_cast<std::int64_t>(mergeableGroups().size())) +
           QStringLiteral(" mergeable");
}

void LexiconConflictsModel::refresh() {
    groups_ = LexiconConflictDetector::detect(lexicon_.libraries());
    // Built anew so that only choices whose group still exists and whose entry is still writable
    // are carried over. A group that loses its choice falls back to its default target.
    std::map<QString, QUuid> targets;
    std::set<QString> ids;
    for (const LexiconConflictGroup& group : groups_) {
        ids.insert(group.id);
        const auto chosen = chosenTargets_.find(group.id);
        if (chosen != chosenTargets_.end() && isWritableOccurrence(group, chosen->second)) {
            targets.emplace(group.id, chosen->second);
        }
    }
    chosenTargets_ = std::move(targets);
    // An empty selection counts as a fresh start and ticks each mergeable group. Unticking
    // everything therefore lasts only until the next refresh, and after a merge the groups that
    // remain mergeable come back ticked. A selection with ids in it only loses those that are
    // gone; newly found groups stay unticked.
    if (selection_.empty()) {
        for (const LexiconConflictGroup* group : mergeableGroups()) {
            selection_.insert(group->id);
        }
    } else {
        std::erase_if(selection_, [&](const QString& id) { return !ids.contains(id); });
    }
    Q_EMIT changed();
}

void LexiconConflictsModel::selectAllMergeable() {
    selection_.clear();
    for (const LexiconConflictGroup* group : mergeableGroups()) {
        selection_.insert(group->id);
    }
    Q_EMIT changed();
}

void LexiconConflictsModel::mergeSelected() {
    // The groups as the page shows them, in their order on screen.
    const std::vector<LexiconConflictGroup> shown = groups_;
    // Runs over the copy, so the loop does not depend on groups_ staying as it is while
    // mergeConflict changes the lexicon.
    for (const LexiconConflictGroup& group : shown) {
        if (!selection_.contains(group.id) || !group.isMergeable()) {
            continue;
        }
        if (const auto target = effectiveTarget(group)) {
            lexicon_.mergeConflict(group, *target, chosenIPA(group.id));
        }
    }
    // IPA choices go for all groups, merged or not, whereas target choices stay and are checked by
    // refresh. The selection has to be empty before that call for the remaining groups to be
    // ticked again.
    chosenIPAs_.clear();
    selection_.clear();
    refresh();
}

void LexiconConflictsModel::setSelected(const QString& groupId, bool selected) {
    const LexiconConflictGroup* found = group(groupId);
    // Only ticking needs a mergeable group; a tick can be taken away in any case.
    if (found == nullptr || (selected && !found->isMergeable())) {
        return;
    }
    // Both branches tell whether the set really changed, so repeating a call emits nothing and
    // causes no redraw.
    if (selected ? selection_.insert(groupId).second : selection_.erase(groupId) > 0) {
        Q_EMIT changed();
    }
}

void LexiconConflictsModel::chooseTarget(const QString& groupId, const QUuid& entryId) {
    const LexiconConflictGroup* found = group(groupId);
    if (found != nullptr && isWritableOccurrence(*found, entryId)) {
        chosenTargets_[groupId] = entryId;
        Q_EMIT changed();
    }
}

void LexiconConflictsModel::chooseIPA(const QString& groupId, const QString& ipa) {
    chosenIPAs_[groupId] = ipa;
    Q_EMIT changed();
}

QStringList LexiconConflictsModel::ipaOptions(const LexiconConflictGroup& group) {
    QStringList options;
    for (const LexiconConflictOccurrence& occurrence : group.occurrences) {
        if (occurrence.entry.ipa && !occurrence.entry.ipa->isEmpty() &&
            !options.contains(*occurrence.entry.ipa)) {
            options << *occurrence.entry.ipa;
        }
    }
    // Sorting keeps the order of the choices independent of the order of the libraries.
    std::ranges::sort(options, [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; });
    return options;
}

const QString& LexiconConflictsModel::headerSubtitle() {
    static const QString subtitle = QStringLiteral(
        "Beim Mergen werden alle Aussprache-Hints („klingt wie“) zusammengeführt — keine Information geht "
        "verloren. Geschützt-Marker werden auf alle Vorkommen gehoben.");
    return subtitle;
}

// Null for an id that the last refresh did not find. The pointer leads into groups_ and must not
// be kept across a refresh.
const LexiconConflictGroup* LexiconConflictsModel::group(const QString& groupId) const {
    const auto found = std::ranges::find(groups_, groupId, &LexiconConflictGroup::id);
    return found == groups_.end() ? nullptr : &*found;
}

} // namespace wf
