#pragma once

#include "History/LexiconSnapshot.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>

namespace wf {

// "lexicon-snapshots.json": one JSON object keyed by lexicon hash, compact,
// sorted keys, no schema field. Snapshots are never removed. Main thread only;
// the pipeline's store is the only writer, views read through short-lived stores.
class LexiconSnapshotStore {
public:
    // The store for "lexicon-snapshots.json" in the application-support folder.
    static LexiconSnapshotStore loadOrSeed();
    // Creates the parent folder (failure ignored) and loads `filePath`.
    static LexiconSnapshotStore loadOrSeed(const QString& filePath);

    // "lexicon-snapshots.json" in the application-support folder.
    static QString defaultFile();

    explicit LexiconSnapshotStore(QString filePath);

    // Stores a snapshot for a new, non-empty hash and writes the file; a known
    // hash keeps its first snapshot and nothing is written.
    void upsert(const QString& hash, std::int64_t entryCount, const QString& payloadJSON);
    std::optional<LexiconSnapshot> snapshot(const QString& hash) const;

    const QString& filePath() const { return filePath_; }
    const std::map<QString, LexiconSnapshot>& snapshots() const { return snapshots_; }

    // The file's bytes for a map (sorted keys, compact, "\/" for slashes).
    static QByteArray encode(const std::map<QString, LexiconSnapshot>& snapshots);

private:
    void persist();

    QString filePath_;
    std::map<QString, LexiconSnapshot> snapshots_;
};

} // namespace wf
