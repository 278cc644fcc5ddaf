#pragma once

#include "Lexicon/LexiconConflictDetector.h"
#include "Lexicon/LexiconImportPlan.h"
#include "Lexicon/LexiconLibrary.h"

#include <QObject>
#include <QString>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

// The single owner of the user's lexicon and the only writer of
// "lexicon.json". Main thread only: callers on workers hop to it first.
// Every change is written at once; nothing needs flushing at shutdown.
class LexiconStore : public QObject {
    Q_OBJECT

public:
    static constexpr int currentSchemaVersion = 7;

    // Touches no file; `revision` starts at 0.
    LexiconStore(QString fileURL, std::vector<LexiconLibrary> libraries, QObject* parent = nullptr);

    // Reads the file once, migrating every older form (and writing it back in
    // the current version), or starts empty. Never fails: an unknown format
    // is moved aside as "lexicon.json.bak-v-1", and so is a file that exists
    // but cannot be read, so the next write never overwrites the user's data.
    static std::unique_ptr<LexiconStore> loadOrSeed(const QString& fileURL);

    // "lexicon.json" in the application-support folder.
    static QString defaultFile();

    // When the file could not be read at start: that it could not, and where
    // it went, in German (the lexicon page says so instead of an empty
    // list). None when it was read or there was none.
    const std::optional<QString>& unreadableNote() const { return unreadableNote_; }
    const std::vector<LexiconLibrary>& libraries() const { return libraries_; }
    // Replaces the libraries; observers hear of it only when they differ.
    // The editing operations call `persist()` afterwards.
    void setLibraries(std::vector<LexiconLibrary> libraries);
    int revision() const { return revision_; }
    const QString& fileURL() const { return fileURL_; }

    // Writes the libraries (version 7, compact, sorted keys, atomic). Bumps
    // `revision` first, also when the write then fails; a failure is logged
    // and memory stays authoritative.
    void persist();

    // `libraries` with the built-in catalogue appended, each switched by
    // `activation`, else the catalogue default, else on.
    static std::vector<LexiconLibrary> mergeBuiltIns(std::vector<LexiconLibrary> libraries,
                                                     const std::map<QString, bool>& activation);

    // ---- read side (computed afresh on every call) ----

    // Enabled entries of enabled libraries, one per lower-cased term: the
    // first enabled user library wins; built-ins only add variants.
    std::vector<LexiconEntry> entries() const;
    int aggregateActiveTermCount() const;

    // Counts the tokens a text costs the speech engine's prompt.
    using PromptTokenCounter = std::function<int(const QString&)>;
    // The speech engine keeps only the last 224 tokens of an initial prompt.
    static constexpr int initialPromptTokenBudget = 224;
    // A conservative estimate of the engine's byte-level BPE tokens.
    static int estimatePromptTokens(const QString& text);

    // The fixed German instruction, then " Vokabular: " and the active terms
    // (with their Latin "klingt wie" variants) as far as they fit the budget,
    // nearest to the front first; entries left out are logged.
    QString buildInitialPrompt(const PromptTokenCounter& countTokens = estimatePromptTokens) const;
    static QString buildInitialPrompt(const std::vector<LexiconEntry>& activeEntries,
                                      const PromptTokenCounter& countTokens = estimatePromptTokens);
    static const QString& initialPromptInstruction();

    struct SnapshotBundle {
        std::vector<LexiconEntry> entries;
        QString hash;
        QString payloadJSON;
    };
    // SHA-256 (lower-case hex) of the canonical payload of the active entries.
    QString currentSnapshotHash() const;
    SnapshotBundle currentSnapshotBundle() const;
    // The semantic payloads sorted by term (locale-aware, case-insensitive,
    // stable) as compact JSON; "[]" for none.
    static std::expected<QByteArray, QString>
    encodeCanonicalSnapshotPayload(const std::vector<LexiconEntry>& entries);
    static QString sha256Hex(const QByteArray& bytes);

    // Variants of both sides, split at ",", first spelling (case-insensitive) wins.
    static std::optional<QString> unionSoundsLike(const std::optional<QString>& primary,
                                                  const std::optional<QString>& secondary);
    // The variants without any Cyrillic letter, joined with ", ".
    static QString stripNonLatinAliases(const QString& soundsLike);
    // Trimmed; blank gives absent.
    static std::optional<QString> cleanHint(const std::optional<QString>& hint);

    // ---- editing ----
    // Each operation checks its input, changes `libraries` and writes the file
    // once. A blank term or name, or an id that names no suitable library or
    // entry, changes nothing and writes nothing. Built-in libraries are
    // read-only apart from their switch (`setEnabled`); all other operations
    // look up user libraries only. Terms are not checked for duplicates: the
    // views ask `duplicateLibraryName` first.

    // Appends to the first user library, creating "Mein Wörterbuch" at the
    // front when there is none.
    void add(const QString& term, const std::optional<QString>& soundsLike, const std::optional<QString>& ipa,
             bool isProtected);
    void add(const QUuid& libId, const QString& term, const std::optional<QString>& soundsLike,
             const std::optional<QString>& ipa, bool isProtected);
    // A dismissed real-word warning is cleared when the variants change.
    void update(const QUuid& libId, const QUuid& entryId, const QString& term,
                const std::optional<QString>& soundsLike, const std::optional<QString>& ipa,
                bool isProtected);
    // Removes every entry with that id; writes even when none had it.
    void remove(const QUuid& libId, const QUuid& entryId);
    // Writes nothing when the entry already has the wanted value.
    void setEntryEnabled(const QUuid& libId, const QUuid& entryId, bool enabled);
    // Leaves `updatedAt` as it is.
    void setSuppressRealWordWarning(const QUuid& libId, const QUuid& entryId, bool suppress);
    // A new, empty, switched-on user library placed after the other user
    // libraries; absent for a blank name. Names need not be unique.
    std::optional<QUuid> addLibrary(const QString& name);
    void renameLibrary(const QUuid& libId, const QString& name);
    void removeLibrary(const QUuid& libId);
    // Any kind; a built-in library's switch is kept by its slug.
    void setEnabled(const QUuid& libId, bool enabled);
    // Makes a new library from the plan's document, or merges the ticked
    // additions and updates into the target (nothing when it is gone). An
    // imported entry whose id already exists anywhere in the lexicon gets a
    // fresh id, so no id ever belongs to two entries.
    void applyImport(const LexiconImportPlan& plan);
    // Applies the detector's proposal for the chosen target: the kept entry
    // takes the merged fields, the other writable duplicates are deleted.
    void mergeConflict(const LexiconConflictGroup& group, const QUuid& targetId,
                       const std::optional<QString>& chosenIPA);

    // ---- queries ----

    // The name of the first library (any kind, switched on or not) holding
    // the term, compared trimmed and lower-cased, skipping `excluding`.
    std::optional<QString> duplicateLibraryName(const QString& term,
                                                const std::optional<QUuid>& excluding) const;
    // Whether switching the library on keeps the active terms within 80 % of
    // the cap (at least 1). True for a library already on or without a cap.
    bool canEnable(const QUuid& libId, std::optional<int> cap) const;
    std::vector<LexiconConflictGroup> conflictGroups() const;

Q_SIGNALS:
    void librariesChanged();
    void revisionChanged(int revision);

private:
    LexiconLibrary* userLibrary(const QUuid& libId);
    static LexiconEntry* entryIn(LexiconLibrary& library, const QUuid& entryId);
    // Index of the first user library, inserting "Mein Wörterbuch" at 0 when
    // there is none; writes nothing itself.
    std::size_t ensurePrimaryUserLibraryIndex();
    // Before the first built-in library, so user libraries come first.
    void insertNewLibrary(LexiconLibrary library);
    // The target with the source's term, switches and IPA (the target's when
    // the source has none) and both variant lists, the source's first.
    static LexiconEntry mergeEntry(const LexiconEntry& target, const LexiconEntry& source);
    // Notifies observers and writes the file: the end of every change.
    void commit();

    // Moves a file that cannot be read aside before anything overwrites it.
    // True when nothing is in the way any more.
    bool moveUnreadableFileAside();

    QString fileURL_;
    std::vector<LexiconLibrary> libraries_;
    int revision_ = 0;
    bool unreadableFileInPlace_ = false;
    std::optional<QString> unreadableNote_;
    QString unreadableBackup_; // the name the unreadable file was moved to
};

} // namespace wf
