#pragma once

#include "Lexicon/LexiconConflictDetector.h"
#include "Lexicon/LexiconImportPlan.h"
#include "Lexicon/LexiconLibrary.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <vector>

namespace wf {

class LexiconStore;

// What the lexicon views read of the libraries and ask of the store, and
// nothing more. `lexiconLibrariesPort` builds it on the lexicon store; a test
// may fill it itself. Each change source connects an observer for as long as
// its `context` lives. GUI thread; the store must outlive every copy.
struct LexiconLibrariesPort {
    using ChangeSource = std::function<void(QObject* context, std::function<void()> observer)>;

    // User libraries first, then the built-in ones.
    std::function<const std::vector<LexiconLibrary>&()> libraries;
    // The lexicon file could not be read at start: what the page says
    // instead of an empty list (LexiconStore::unreadableNote). Unset: none.
    std::function<std::optional<QString>()> unreadableNote;
    // The active entries, one per lower-cased term.
    std::function<std::vector<LexiconEntry>()> entries;
    std::function<int()> aggregateActiveTermCount;
    // The name of the first library holding the term, skipping `excluding`.
    std::function<std::optional<QString>(const QString& term, const std::optional<QUuid>& excluding)>
        duplicateLibraryName;
    // Whether switching the library on keeps the active terms within the cap's threshold.
    std::function<bool(const QUuid& libId, std::optional<int> cap)> canEnable;

    // Into the user library `libId`; absent: the first user library, made
    // when there is none.
    std::function<void(const std::optional<QUuid>& libId, const QString& term,
                       const std::optional<QString>& soundsLike, const std::optional<QString>& ipa,
                       bool isProtected)>
        add;
    std::function<void(const QUuid& libId, const QUuid& entryId, const QString& term,
                       const std::optional<QString>& soundsLike, const std::optional<QString>& ipa,
                       bool isProtected)>
        update;
    std::function<void(const QUuid& libId, const QUuid& entryId)> remove;
    std::function<void(const QUuid& libId, const QUuid& entryId, bool enabled)> setEntryEnabled;
    std::function<void(const QUuid& libId, const QUuid& entryId, bool suppress)> setSuppressRealWordWarning;
    // The new library's id; absent for a blank name.
    std::function<std::optional<QUuid>(const QString& name)> addLibrary;
    std::function<void(const QUuid& libId, const QString& name)> renameLibrary;
    std::function<void(const QUuid& libId)> removeLibrary;
    // A library of any kind.
    std::function<void(const QUuid& libId, bool enabled)> setEnabled;
    std::function<void(const LexiconImportPlan& plan)> applyImport;
    std::function<void(const LexiconConflictGroup& group, const QUuid& targetId,
                       const std::optional<QString>& chosenIPA)>
        mergeConflict;

    // After every change of the libraries.
    ChangeSource librariesChanged;
    // After every write of the file, also one that failed.
    ChangeSource revisionChanged;

    // Variants of both sides, split at ",", the first spelling (letter case
    // ignored) kept.
    static std::optional<QString> unionSoundsLike(const std::optional<QString>& primary,
                                                  const std::optional<QString>& secondary);
};

// The port on `store`.
LexiconLibrariesPort lexiconLibrariesPort(LexiconStore& store);

} // namespace wf
