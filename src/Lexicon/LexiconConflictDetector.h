#pragma once

#include "Lexicon/LexiconLibrary.h"

#include <QString>
#include <QUuid>
#include <optional>
#include <utility>
#include <vector>

namespace wf {

// One duplicate entry in one library.
struct LexiconConflictOccurrence {
    QUuid id; // the entry's id
    QUuid libId;
    QString libName;
    bool isReadOnly = false; // the library is built-in
    LexiconEntry entry;

    bool operator==(const LexiconConflictOccurrence&) const = default;
};

// All occurrences (two or more) of one term, compared without regard to case.
struct LexiconConflictGroup {
    QString id;            // the term lower-cased, not trimmed
    QString canonicalTerm; // as written in the first writable occurrence, else the first
    std::vector<LexiconConflictOccurrence> occurrences; // library order, then entry order
    std::optional<QUuid> defaultTargetId;               // the first writable occurrence
    bool ipaConflict = false;                           // more than one distinct non-empty IPA hint

    // At least one occurrence lies in a user library.
    bool isMergeable() const { return defaultTargetId.has_value(); }
    bool operator==(const LexiconConflictGroup&) const = default;
};

// What merging a group would do: the kept entry's new fields and the other
// writable duplicates to delete, as (library id, entry id) in group order.
struct LexiconMergeProposal {
    QUuid targetLibId;
    QUuid targetEntryId;
    QString mergedTerm;
    std::optional<QString> mergedSoundsLike;
    std::optional<QString> mergedIPA;
    bool mergedIsProtected = false;
    std::vector<std::pair<QUuid, QUuid>> entriesToDelete;

    bool operator==(const LexiconMergeProposal&) const = default;
};

// Finds terms that stand more than once across all libraries and proposes
// how to merge them. Computes only; the store applies a proposal. Pure
// functions on values, callable from any thread.
struct LexiconConflictDetector {
    // Every library and entry, switched on or not; groups sorted by their
    // canonical term in the lexicon's collation (stable).
    static std::vector<LexiconConflictGroup> detect(const std::vector<LexiconLibrary>& libraries);

    // Absent when the chosen target is unknown or read-only. Keeps the
    // target's term, gathers every variant once (the target's first), takes
    // the chosen IPA (trimmed) or else the first one present, and protects
    // the result when any occurrence is protected. Built-in entries are never
    // deleted; an occurrence sharing the target's entry id is left alone.
    static std::optional<LexiconMergeProposal> proposal(const LexiconConflictGroup& group,
                                                        const QUuid& chosenTargetId,
                                                        const std::optional<QString>& chosenIPA);
};

} // namespace wf
