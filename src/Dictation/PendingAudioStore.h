#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <optional>
#include <vector>

namespace wf {

// The recordings of released chords whose runs have not finished yet, on
// disk, sealed with the history's field key: written when a run is queued,
// before anything waits on an engine, the network or a model, and removed
// when the run has ended as a history entry. What is left at the next start
// belongs to runs that a quit, a logout or a crash cut short; those become
// history rows whose recording can be transcribed again, and their file stays
// until that re-transcription delivered text or the row is deleted.
//
// One file per run, "<run id>.audio", in a folder only the user can read.
// Main thread (the history's cipher is taken there).
class PendingAudioStore {
public:
    struct Item {
        QUuid runID;
        std::vector<float> samples; // 16 kHz mono
        std::int64_t heldMs = 0;
        QDateTime recordedAt; // when the run was queued, UTC
        std::optional<QString> targetBundleID;
        std::optional<QString> targetName;
    };

    struct Loaded {
        std::vector<Item> items; // oldest first
        // Files that could not be opened with the current key (another key,
        // damaged); they stay on disk.
        int unreadable = 0;
    };

    // The largest file read back; a recording is far smaller.
    static constexpr qint64 maxFileBytes = 256LL * 1024 * 1024;

    explicit PendingAudioStore(QString folder = defaultFolder());

    // "pending-audio" in the application-support folder.
    static QString defaultFolder();
    const QString& folder() const { return folder_; }

    // Writes the item sealed; false (after one log line) when it could not.
    bool keep(const Item& item);
    // Removes the run's file; nothing when there is none.
    void release(const QUuid& runID);
    bool holds(const QUuid& runID) const;
    // Every file that opens with the current key.
    Loaded loadAll() const;

    // The file's bytes for an item (sealed) and back; exposed for tests.
    static std::optional<QByteArray> encode(const Item& item);
    static std::optional<Item> decode(const QByteArray& bytes);

private:
    QString pathFor(const QUuid& runID) const;

    QString folder_;
};

} // namespace wf
