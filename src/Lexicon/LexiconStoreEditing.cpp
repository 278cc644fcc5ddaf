// The editing operations and queries of the lexicon store.
#include "Lexicon/LexiconStore.h"

#include <QSet>
#include <algorithm>
#include <cmath>

namespace wf {
namespace {

// Expects a term that is already trimmed and not blank; both `add` overloads check that first. The
// two hints go through `cleanHint`, so a field holding only blanks is stored as absent rather than
// as empty text.
LexiconEntry newEntry(const QString& trimmedTerm, const std::optional<QString>& soundsLike,
                      const std::optional<QString>& ipa, bool isProtected) {
    LexiconEntry entry = LexiconEntry::make(trimmedTerm, LexiconStore::cleanHint(soundsLike));
    entry.ipa = LexiconStore::cleanHint(ipa);
    entry.isProtected = isProtected;
    return entry;
}

// Gives `entry` a fresh id when its id is taken, and records the id it ends with.
LexiconEntry withUniqueId(LexiconEntry entry, QSet<QUuid>& taken) {
    // The caller passes the same set for a whole import, so the check covers the existing lexicon
    // as well as the entries imported just before.
    if (taken.contains(entry.id)) {
        entry.id = QUuid::createUuid();
    }
    // Recording the final id also catches a document that uses one id twice: the first entry keeps
    // it, the second finds it taken and gets a new one.
    taken.insert(entry.id);
    return entry;
}

} // namespace

// The kind check is what keeps built-in libraries read-only for every operation that looks its
// library up here: their ids give null, just like unknown ones. The pointer leads into
// `libraries_`, so it must not be used after a library was inserted or removed.
LexiconLibrary* LexiconStore::userLibrary(const QUuid& libId) {
    const auto found = std::find_if(libraries_.begin(), libraries_.end(), [&](const LexiconLibrary& library) {
        return library.kind.isUser() && library.id == libId;
    });
    return found == libraries_.end() ? nullptr : &*found;
}

// Gives null when no entry has the id. The pointer leads into the library's vector and is void
// once entries are added to it or erased before it.
LexiconEntry* LexiconStore::entryIn(LexiconLibrary& library, const QUuid& entryId) {
    const auto found = std::find_if(library.entries.begin(), library.entries.end(),
                                    [&](const LexiconEntry& entry) { return entry.id == entryId; });
    return found == library.entries.end() ? nullptr : &*found;
}

std::size_t LexiconStore::ensurePrimaryUserLibraryIndex() {
    const auto found = std::find_if(libraries_.begin(), libraries_.end(),
                                    [](const LexiconLibrary& library) { return library.kind.isUser(); });
    if (found != libraries_.end()) {
        return static_cast<std::size_t>(found - libraries_.begin());
    }
    // Inserting at the front keeps user libraries ahead of the built-in ones. It also moves every
    // other library, so pointers and indexes obtained earlier no longer hold.
    libraries_.insert(
        libraries_.begin(),
        LexiconLibrary{
            QUuid::createUuid(), QStringLiteral("Mein Wörterbuch"), LexiconLibraryKind::user(), true, {}});
    return 0;
}

void LexiconStore::insertNewLibrary(LexiconLibrary library) {
    // Without a built-in library the search ends at `end()`, and the new library is appended.
    // Example: [A, built-in X] plus B gives [A, B, built-in X]. B thus ranks behind A, which
    // matters because `entries()` lets the first enabled user library win a term.
    const auto firstBuiltIn = std::find_if(libraries_.begin(), libraries_.end(),
                                           [](const LexiconLibrary& l) { return l.isBuiltIn(); });
    libraries_.insert(firstBuiltIn, std::move(library));
}

void LexiconStore::commit() {
    // Directly connected observers run here, before the file is written and before `revision` goes
    // up. They see the finished change in memory, so callers must complete all their edits first
    // and should not use pointers into `libraries_` afterwards.
    Q_EMIT librariesChanged();
    persist();
}

void LexiconStore::add(const QString& term, const std::optional<QString>& soundsLike,
                       const std::optional<QString>& ipa, bool isProtected) {
    const QString trimmed = term.trimmed();
    // This test has to come before the library lookup, which may create a library; otherwise a
    // blank term would leave an empty one behind in memory.
    if (trimmed.isEmpty()) {
        return;
    }
    const std::size_t index = ensurePrimaryUserLibraryIndex();
    libraries_[index].entries.push_back(newEntry(trimmed, soundsLike, ipa, isProtected));
    commit();
}

void LexiconStore::add(const QUuid& libId, const QString& term, const std::optional<QString>& soundsLike,
                       const std::optional<QString>& ipa, bool isProtected) {
    const QString trimmed = term.trimmed();
    // A blank term skips the lookup, so both reasons to refuse end in the one null check below.
    LexiconLibrary* library = trimmed.isEmpty() ? nullptr : userLibrary(libId);
    if (library == nullptr) {
        return;
    }
    library->entries.push_back(newEntry(trimmed, soundsLike, ipa, isProtected));
    commit();
}

void LexiconStore::update(const QUuid& libId, const QUuid& entryId, const QString& term,
                          const std::optional<QString>& soundsLike, const std::optional<QString>& ipa,
                          bool isProtected) {
    const QString trimmed = term.trimmed();
    LexiconLibrary* library = trimmed.isEmpty() ? nullptr : userLibrary(libId);
    LexiconEntry* entry = library == nullptr ? nullptr : entryIn(*library, entryId);
    // All checks are done before the first field is assigned, so a refused update leaves the entry
    // exactly as it was.
    if (entry == nullptr) {
        return;
    }
    // Cleaned before the comparison, so added outer blanks do not count as a change: " Foo "
    // equals a stored "Foo". Apart from that the text must match exactly; another case or another
    // order of the variants counts as different.
    const auto variants = cleanHint(soundsLike);
    if (variants != entry->soundsLike) {
        // A dismissed real-word warning does not carry over to other variants.
        entry->suppressRealWordWarning = false;
    }
    entry->term = trimmed;
    entry->soundsLike = variants;
    entry->ipa = cleanHint(ipa);
    entry->isProtected = isProtected;
    entry->updatedAt = ReferenceDate::now();
    commit();
}

void LexiconStore::remove(const QUuid& libId, const QUuid& entryId) {
    LexiconLibrary* library = userLibrary(libId);
    if (library == nullptr) {
        return;
    }
    std::erase_if(library->entries, [&](const LexiconEntry& entry) { return entry.id == entryId; });
    commit();
}

void LexiconStore::setEntryEnabled(const QUuid& libId, const QUuid& entryId, bool enabled) {
    LexiconLibrary* library = userLibrary(libId);
    LexiconEntry* entry = library == nullptr ? nullptr : entryIn(*library, entryId);
    // An unchanged switch must not touch `updatedAt`, notify observers or cause a write.
    if (entry == nullptr || entry->isEnabled == enabled) {
        return;
    }
    entry->isEnabled = enabled;
    entry->updatedAt = ReferenceDate::now();
    commit();
}

void LexiconStore::setSuppressRealWordWarning(const QUuid& libId, const QUuid& entryId, bool suppress) {
    LexiconLibrary* library = userLibrary(libId);
    LexiconEntry* entry = library == nullptr ? nullptr : entryIn(*library, entryId);
    if (entry == nullptr) {
        return;
    }
    entry->suppressRealWordWarning = suppress;
    commit();
}

std::optional<QUuid> LexiconStore::addLibrary(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    // The id is kept in a local because the library itself is moved into the vector, and callers
    // need a handle that survives later insertions.
    const QUuid id = QUuid::createUuid();
    insertNewLibrary(LexiconLibrary{id, trimmed, LexiconLibraryKind::user(), true, {}});
    commit();
    return id;
}

void LexiconStore::renameLibrary(const QUuid& libId, const QString& name) {
    const QString trimmed = name.trimmed();
    LexiconLibrary* library = trimmed.isEmpty() ? nullptr : userLibrary(libId);
    if (library == nullptr) {
        return;
    }
    library->name = trimmed;
    commit();
}

void LexiconStore::removeLibrary(const QUuid& libId) {
    // Uses the same condition as `userLibrary`, but `erase` needs the iterator rather than a
    // pointer.
    const auto found = std::find_if(libraries_.begin(), libraries_.end(), [&](const LexiconLibrary& library) {
        return library.kind.isUser() && library.id == libId;
    });
    if (found == libraries_.end()) {
        return;
    }
    libraries_.erase(found);
    commit();
}

void LexiconStore::setEnabled(const QUuid& libId, bool enabled) {
    const auto found = std::find_if(libraries_.begin(), libraries_.end(),
                                    [&](const LexiconLibrary& library) { return library.id == libId; });
    if (found == libraries_.end()) {
        return;
    }
    // Writes and notifies even when the switch already had this value, unlike `setEntryEnabled`.
    found->isEnabled = enabled;
    commit();
}

// Starts from a copy of the target, so its id stays and whatever refers to the entry still finds
// it. The source's variants lead, so its spelling survives: source "Foo, bar" and target "foo,
// baz" give "Foo, bar, baz".
LexiconEntry LexiconStore::mergeEntry(const LexiconEntry& target, const LexiconEntry& source) {
    LexiconEntry merged = target;
    merged.term = source.term;
    merged.soundsLike = unionSoundsLike(source.soundsLike, target.soundsLike);
    // A source without IPA must not wipe out one the target already has.
    merged.ipa = source.ipa ? source.ipa : target.ipa;
    merged.isProtected = source.isProtected;
    merged.isEnabled = source.isEnabled;
    merged.updatedAt = ReferenceDate::now();
    return merged;
}

void LexiconStore::applyImport(const LexiconImportPlan& plan) {
    using Action = LexiconImportPlan::EntryDelta::Action;
    const auto& document = plan.sourceDocument;

    // Every entry id in the lexicon: an imported entry must not share one,
    // or editing, history references and conflict merges would reach two
    // entries at once.
    QSet<QUuid> takenIds;
    // Collected over all libraries, built-in ones and switched-off ones included, before anything
    // is imported.
    for (const LexiconLibrary& library : libraries_) {
        for (const LexiconEntry& entry : library.entries) {
            takenIds.insert(entry.id);
        }
    }

    if (plan.resolution.kind == LexiconImportPlan::Resolution::Kind::createNew) {
        const QString trimmed = plan.resolution.name.trimmed();
        // A blank name in the plan falls back to the document's own name. The library takes over
        // the document's id unless that is in use.
        LexiconLibrary library{document.library.id,
                               trimmed.isEmpty() ? document.library.name : trimmed,
                               LexiconLibraryKind::user(),
                               document.library.isEnabled,
                               {}};
        // Happens, for example, when the same document is imported as a new library twice; the
        // second one then gets an id of its own, so lookups by id stay unambiguous.
        const bool idTaken = std::any_of(libraries_.begin(), libraries_.end(),
                                         [&](const LexiconLibrary& l) { return l.id == library.id; });
        if (idTaken) {
            library.id = QUuid::createUuid();
        }
        for (const LexiconEntry& entry : document.entries) {
            // The first delta with the entry's id decides. Identical entries are taken along
            // without a tick, since a new library would otherwise lack them; an entry that is
            // neither ticked nor identical is left out.
            const auto firstDelta = std::find_if(plan.entryDeltas.begin(), plan.entryDeltas.end(),
                                                 [&](const auto& delta) { return delta.id() == entry.id; });
            const bool identical =
                firstDelta != plan.entryDeltas.end() && firstDelta->action == Action::identical;
            if (plan.selectedAddIds.contains(entry.id) || plan.selectedUpdateIds.contains(entry.id) ||
                identical) {
                // The ticks refer to the document's ids, so they are tested above, before the copy
                // may receive a fresh id.
                library.entries.push_back(withUniqueId(entry, takenIds));
            }
        }
        insertNewLibrary(std::move(library));
        commit();
        return;
    }

    LexiconLibrary* library = userLibrary(plan.resolution.libId);
    // The target may have been removed since the plan was made, or the id may belong to a built-in
    // library; nothing has been changed up to here.
    if (library == nullptr) {
        return;
    }
    // Additions are appended before the updates run. The term search below takes the first match,
    // so an older entry with the same term is still found ahead of a newly added one.
    for (const auto& delta : plan.entryDeltas) {
        if (delta.action == Action::add && plan.selectedAddIds.contains(delta.id())) {
            library->entries.push_back(withUniqueId(delta.source, takenIds));
        }
    }
    for (const auto& delta : plan.entryDeltas) {
        if (delta.action != Action::update || !delta.target || !plan.selectedUpdateIds.contains(delta.id())) {
            continue;
        }
        // The tick is looked up by the delta's id, but the entry by its target's id, because the
        // two can differ.
        LexiconEntry* existing = entryIn(*library, delta.target->id);
        // When no entry in the library has the target's id, the lower-cased term is tried: a
        // target "Foo" finds an entry "foo". If that fails too, only this update is dropped and
        // the loop goes on.
        if (existing == nullptr) {
            const QString key = delta.target->term.toLower();
            const auto byTerm =
                std::find_if(library->entries.begin(), library->entries.end(),
                             [&](const LexiconEntry& entry) { return entry.term.toLower() == key; });
            existing = byTerm == library->entries.end() ? nullptr : &*byTerm;
        }
        if (existing != nullptr) {
            *existing = mergeEntry(*existing, delta.source);
        }
    }
    commit();
}

void LexiconStore::mergeConflict(const LexiconConflictGroup& group, const QUuid& targetId,
                                 const std::optional<QString>& chosenIPA) {
    const auto proposal = LexiconConflictDetector::proposal(group, targetId, chosenIPA);
    // Without a proposal for this group and target there is nothing to apply.
    if (!proposal) {
        return;
    }
    LexiconLibrary* library = userLibrary(proposal->targetLibId);
    LexiconEntry* target = library == nullptr ? nullptr : entryIn(*library, proposal->targetEntryId);
    // Checked before anything is deleted: if the entry to keep is gone, the duplicates must stay,
    // or the term would be lost altogether.
    if (target == nullptr) {
        return;
    }
    // The fields are written before the deletions, because erasing an earlier entry from the same
    // library shifts the later ones, and `target` would then point at a different entry.
    target->term = proposal->mergedTerm;
    target->soundsLike = proposal->mergedSoundsLike;
    target->ipa = proposal->mergedIPA;
    target->isProtected = proposal->mergedIsProtected;
    target->updatedAt = ReferenceDate::now();
    for (const auto& [libId, entryId] : proposal->entriesToDelete) {
        // The lookup gives null for built-in or vanished libraries, whose entries are skipped
        // while the remaining deletions continue.
        if (LexiconLibrary* holder = userLibrary(libId)) {
            std::erase_if(holder->entries, [&](const LexiconEntry& entry) { return entry.id == entryId; });
        }
    }
    commit();
}

std::optional<QString> LexiconStore::duplicateLibraryName(const QString& term,
                                                          const std::optional<QUuid>& excluding) const {
    const QString key = term.trimmed().toLower();
    if (key.isEmpty()) {
        return std::nullopt;
    }
    for (const LexiconLibrary& library : libraries_) {
        for (const LexiconEntry& entry : library.entries) {
            // Lets a view check an entry that is being edited without the entry reporting itself
            // as its own duplicate.
            if (excluding && entry.id == *excluding) {
                continue;
            }
            if (entry.term.toLower() == key) {
                return library.name;
            }
        }
    }
    return std::nullopt;
}

bool LexiconStore::canEnable(const QUuid& libId, std::optional<int> cap) const {
    const auto found = std::find_if(libraries_.begin(), libraries_.end(),
                                    [&](const LexiconLibrary& library) { return library.id == libId; });
    if (found == libraries_.end()) {
        return false;
    }
    if (found->isEnabled || !cap) {
        return true;
    }
    // The fraction is cut off and the result raised to at least 1: a cap of 12 gives 9.6 and so 9,
    // a cap of 1 gives 0.8, then 0, and finally 1.
    const long long allowed = std::max(1LL, static_cast<long long>(std::floor(*cap * 0.8)));
    QSet<QString> active;
    for (const LexiconEntry& entry : entries()) {
        active.insert(entry.term.toLower());
    }
    long long added = 0;
    for (const LexiconEntry& entry : found->entries) {
        // A term that is already active adds nothing to the total, since `entries()` keeps one
        // entry per lower-cased term. Example: a cap of 10 allows 8; with 6 active terms and three
        // enabled entries here, one of them already active, 6 + 2 = 8 still fits.
        if (entry.isEnabled && !active.contains(entry.term.toLower())) {
            ++added;
        }
    }
    return allowed >= active.size() + added;
}

std::vector<LexiconConflictGroup> LexiconStore::conflictGroups() const {
    // Passes every library, switched off or built-in ones included; the detector decides what
    // counts as a conflict.
    return LexiconConflictDetector::detect(libraries_);
}

} // namespace wf
