/*
 * Finds entries whose lower-cased terms coincide across the libraries and works out what a merge
 * of them would keep and delete. `detect` collects the occurrences per key, drops keys seen once
 * and picks a default target; a group and a target id then go into `proposal`. Both work on values
 * and change no library.
 */
#include "Lexicon/LexiconConflictDetector.h"

#include "Lexicon/LexiconStore.h"
#include "Lexicon/LexiconTermCollator.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace wf {

std::vector<LexiconConflictGroup>
LexiconConflictDetector::detect(const std::vector<LexiconLibrary>& libraries) {
    QHash<QString, std::vector<LexiconConflictOccurrence>> byKey;
    // QHash iterates in no defined order, so this list makes the result repeatable.
    std::vector<QString> order; // keys in order of first appearance
    for (const LexiconLibrary& library : libraries) {
        for (const LexiconEntry& entry : library.entries) {
            const QString key = entry.term.toLower();
            auto& occurrences = byKey[key];
            // Empty only on the first sight of a key, since an occurrence is added right below;
            // each key therefore enters `order` once.
            if (occurrences.empty()) {
                order.push_back(key);
            }
            occurrences.push_back({entry.id, library.id, library.name, library.isBuiltIn(), entry});
        }
    }

    std::vector<LexiconConflictGroup> groups;
    for (const QString& key : order) {
        auto& occurrences = byKey[key];
        if (occurrences.size() < 2) {
            continue;
        }
        LexiconConflictGroup group;
        group.id = key;
        // With built-in occurrences only, `defaultTargetId` stays absent and the group is not
        // mergeable.
        const auto writable = std::find_if(occurrences.begin(), occurrences.end(),
                                           [](const LexiconConflictOccurrence& o) { return !o.isReadOnly; });
        if (writable != occurrences.end()) {
            group.defaultTargetId = writable->id;
            group.canonicalTerm = writable->entry.term;
        } else {
            group.canonicalTerm = occurrences.front().entry.term;
        }
        // Hints are compared exactly as stored. For example, "a", "a" and an empty hint make one
        // distinct value and no conflict; "a" and "b" make two.
        QSet<QString> hints;
        for (const auto& occurrence : occurrences) {
            if (occurrence.entry.ipa && !occurrence.entry.ipa->isEmpty()) {
                hints.insert(*occurrence.entry.ipa);
            }
        }
        group.ipaConflict = hints.size() > 1;
        // Empties the hash's vector, so it must follow the last use of `occurrences` and of the
        // `writable` iterator.
        group.occurrences = std::move(occurrences);
        groups.push_back(std::move(group));
    }

    const LexiconTermCollator collator;
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const LexiconConflictGroup& a, const LexiconConflictGroup& b) {
                         return collator.less(a.canonicalTerm, b.canonicalTerm);
                     });
    return groups;
}

std::optional<LexiconMergeProposal>
LexiconConflictDetector::proposal(const LexiconConflictGroup& group, const QUuid& chosenTargetId,
                                  const std::optional<QString>& chosenIPA) {
    const auto target = std::find_if(
        group.occurrences.begin(), group.occurrences.end(),
        [&](const LexiconConflictOccurrence& o) { return o.id == chosenTargetId && !o.isReadOnly; });
    if (target == group.occurrences.end()) {
        return std::nullopt;
    }
    std::vector<const LexiconConflictOccurrence*> others;
    for (const auto& occurrence : group.occurrences) {
        // Compares entry ids, not positions: an occurrence in another library with the target's id
        // adds no variants or hint and is not deleted, though its protection still counts below.
        if (occurrence.id != target->id) {
            others.push_back(&occurrence);
        }
    }

    LexiconMergeProposal proposal;
    proposal.targetLibId = target->libId;
    proposal.targetEntryId = target->id;
    proposal.mergedTerm = target->entry.term;
    proposal.mergedSoundsLike = LexiconStore::unionSoundsLike(std::nullopt, target->entry.soundsLike);
    for (const auto* other : others) {
        proposal.mergedSoundsLike =
            LexiconStore::unionSoundsLike(proposal.mergedSoundsLike, other->entry.soundsLike);
    }

    // Order of preference: the chosen hint, the target's own, then the first non-empty one among
    // the others in group order, built-in ones included. The last two are taken as stored, without
    // `cleanHint`.
    if (const auto chosen = LexiconStore::cleanHint(chosenIPA)) {
        proposal.mergedIPA = chosen;
    } else {
        const auto hasIPA = [](const LexiconEntry& entry) { return entry.ipa && !entry.ipa->isEmpty(); };
        if (hasIPA(target->entry)) {
            proposal.mergedIPA = target->entry.ipa;
        } else {
            for (const auto* other : others) {
                if (hasIPA(other->entry)) {
                    proposal.mergedIPA = other->entry.ipa;
                    break;
                }
            }
        }
    }

    proposal.mergedIsProtected =
        std::any_of(group.occurrences.begin(), group.occurrences.end(),
                    [](const LexiconConflictOccurrence& o) { return o.entry.isProtected; });
    // Built-in duplicates have given their variants above but stay in place. With a writable
    // target A, a built-in B and a writable C, only C is listed.
    for (const auto* other : others) {
        if (!other->isReadOnly) {
            proposal.entriesToDelete.emplace_back(other->libId, other->id);
        }
    }
    return proposal;
}

} // namespace wf
