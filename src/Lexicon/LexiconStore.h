#pragma once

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
    static std::expected<QByteArray, QString> encodeCanonicalSnapshotPayload(const std::vector<LexiconEntry>& entries);
    static QString sha256Hex(const QByteArray& bytes);

    // Variants of both sides, split at ",", first spelling (case-insensitive) wins.
    static std::optional<QString> unionSoundsLike(const std::optional<QString>& primary,
                                                  const std::optional<QString>& secondary);
    // The variants without any Cyrillic letter, joined with ", ".
    static QString stripNonLatinAliases(const QString& soundsLike);
    // Trimmed; blank gives absent.
    static std::optional<QString> cleanHint(const std::optional<QString>& hint);

Q_SIGNALS:
    void librariesChanged();
    void revisionChanged(int revision);

private:
    // Moves a file that cannot be read aside before anything overwrites it.
    // True when nothing is in the way any more.
    bool moveUnreadableFileAside();

    QString fileURL_;
    std::vector<LexiconLibrary> libraries_;
    int revision_ = 0;
    bool unreadableFileInPlace_ = false;
};

} // namespace wf
