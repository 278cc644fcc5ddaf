#pragma once

#include "Dictation/EngineFeedbackPresenting.h"
#include "Foundation/SerialQueue.h"
#include "History/HistoryCrypto.h"
#include "Lexicon/LexiconHits.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace wf {

// The recordings of released chords whose runs have not finished yet, on
// disk and sealed: written when a run is queued, before anything waits on an
// engine, the network or a model, and removed when the run has ended as a
// history entry. What is left at the next start belongs to runs that a quit,
// a logout or a crash cut short; those become history rows whose recording
// can be transcribed again, and their file stays until that
// re-transcription delivered text or the row is deleted.
//
// A recording is sealed with the history's field key. While the keyring has
// not given that key (the process runs on its per-run key, which dies with
// it), a standby key kept in the state folder ("pending-audio.key", 0600)
// seals it instead, so that it still opens at the next start; once the
// history key is in place, `resealStandby` seals those files again with it
// and removes the standby key. The key is checked before every sealing and
// at the quit (`confirmStandbyKey`): one that went or changed while this
// process holds it is written again, a damaged one (read, and no key: not 32
// bytes, not a regular file) that no file needs, here or in "unreadable/", is
// replaced, and it goes with the last file that needs it. One that is there
// but cannot be read (no permission, an I/O error) may be the very key the
// files need: it is neither replaced nor written over, what it sealed waits
// where it is, and nothing new is sealed until it reads again.
//
// A re-transcription that delivered text while only the per-run key stood
// in leaves its row with texts that die with the process: the file keeps
// them (`keepTexts`) until a start with the history key has put them back
// into the row.
//
// One file per run, "<run id>.audio", in a folder only the user can read.
// Files that can never be opened (not a regular file, too large, damaged,
// another key) are moved to "unreadable/" below it, once, and left there
// until the user removes them.
//
// Every operation touches the disk: callers run them on `queue()`, the
// store's own writer thread, so that the GUI thread never waits for a disk
// and writes and removals of one run stay in order. Thread-safe.
class PendingAudioStore {
public:
    struct Item {
        QUuid runID;
        std::vector<float> samples; // 16 kHz mono; empty when loaded without them
        std::int64_t heldMs = 0;
        QDateTime recordedAt; // when the run was queued, UTC
        std::optional<QString> targetBundleID;
        std::optional<QString> targetName;
        std::int64_t sampleCount = 0; // as read back
        // The texts of a re-transcription whose row is sealed with a per-run key.
        struct Texts {
            QString raw;
            QString processed;
            std::optional<QString> subprocessed;
            std::optional<QString> smoothingPrompt;
            std::optional<QString> layer3Output;
            std::optional<LexiconHits> lexiconHits;
            bool operator==(const Texts&) const = default;
        };
        std::optional<Texts> texts = std::nullopt;
    };

    // Which key sealed a file.
    enum class Sealed { historyKey, standbyKey };

    // Why a recording could not be kept.
    enum class KeepFailure {
        noSpace,       // the volume is full (or the user's quota is used up)
        sealing,       // no key could seal it
        keyUnreadable, // the standby key file is there but cannot be read
        other,         // the folder or the file could not be written
    };
    // German, for the quit's report: "kein Speicherplatz".
    static QString reasonText(KeepFailure failure);
    // English, for the log.
    static QString reasonLogText(KeepFailure failure);

    struct Loaded {
        std::vector<Item> items; // oldest first
        // Sealed with the history key while it is not in place yet: they
        // stay and are read again when it arrives.
        int waitingForKey = 0;
        // Sealed with the standby key while its file is there but cannot be
        // read: they stay and open once it reads again.
        int waitingForStandbyKey = 0;
        // Moved to "unreadable/" by this call.
        int movedAside = 0;
        // Everything in "unreadable/" after this call (also what earlier
        // starts moved there), by name.
        QStringList unreadable;
    };

    // The largest file read back: a recording of the longest chord (five
    // minutes) is about 19 MB.
    static constexpr qint64 maxFileBytes = 32LL * 1024 * 1024;

    explicit PendingAudioStore(QString folder = defaultFolder(),
                               QString standbyKeyPath = defaultStandbyKeyPath());

    // "pending-audio" in the application-support folder.
    static QString defaultFolder();
    // "pending-audio.key" in the state folder.
    static QString defaultStandbyKeyPath();
    const QString& folder() const { return folder_; }
    QString unreadableFolder() const;

    // The writer thread every caller runs the operations below on.
    SerialQueue& queue() { return *queue_; }

    // Writes the item sealed and flushed to the disk and says with which
    // key; the reason (after one log line) when it could not.
    std::expected<Sealed, KeepFailure> keep(const Item& item);
    // Adds the texts to the run's kept file (written again, sealed as `keep`
    // seals); `other` when there is no readable file of the run.
    std::expected<Sealed, KeepFailure> keepTexts(const QUuid& runID, const Item::Texts& texts);
    // Removes the run's file; nothing when there is none. The standby key
    // goes with the last file that needs it.
    void release(const QUuid& runID);
    // Checks that the standby key this process sealed with is still on disk
    // as it was, writing it again when it went or changed; the reason when
    // it cannot be written. Nothing to do without one.
    std::expected<void, KeepFailure> confirmStandbyKey();
    bool holds(const QUuid& runID) const;
    // The run's recording with its samples; none when it is gone or cannot
    // be read now.
    std::optional<Item> load(const QUuid& runID) const;
    // Every file that opens now, without its samples; files that never will
    // are moved aside. Removes the temporaries of writes a crash cut short.
    Loaded loadAll();
    // With the history key in place: every file sealed with the standby key
    // is sealed again with the history key, and the standby key is removed
    // once none needs it. Returns how many files were sealed again.
    int resealStandby();
    // Whether the standby key file is there but cannot be read now.
    bool standbyKeyUnreadable() const;
    // The user's notice of an unreadable standby key, German: its headline,
    // and what it means with `waiting` recordings waiting for it.
    static QString unreadableKeyTitle();
    QString unreadableKeyDetail(int waiting) const;
    // The notice as the banner the user closes: it stands until then.
    EngineBanner unreadableKeyBanner(int waiting) const;
    // True once, after the standby key file was found there but unreadable
    // (by `loadAll` while files need it, or by a sealing): the user is told
    // then, and only then. Any thread.
    bool takeUnreadableKeyNotice();
    // What waits in "unreadable/", by name.
    QStringList unreadableNames() const;
    int unreadableCount() const { return static_cast<int>(unreadableNames().size()); }
    // Removes exactly the named entries of "unreadable/" (a link itself,
    // never what it points to), and the folder once it is empty.
    void removeUnreadable(const QStringList& names);

    // The file's bytes for an item (sealed) and back; exposed for tests.
    std::optional<QByteArray> encode(const Item& item);
    std::optional<Item> decode(const QByteArray& bytes, bool withSamples = true) const;

private:
    enum class ReadFailure { missing, notARegularFile, tooLarge, unreadable };
    QString pathFor(const QUuid& runID) const;
    std::expected<QByteArray, ReadFailure> readBounded(const QString& path) const;
    // False (after a log line) when the file stays where it is.
    bool moveAside(const QString& path, const QString& why);
    std::expected<std::pair<QByteArray, Sealed>, KeepFailure> seal(const Item& item);
    // The standby cipher to open with: the one in memory, else the key file's.
    std::shared_ptr<const HistoryCrypto> standbyForOpening() const;
    // The standby cipher to seal with, its key file checked (see the class comment).
    std::expected<std::shared_ptr<const HistoryCrypto>, KeepFailure> standbyForSealing();
    // Writes `key` as the standby key file (keyLock_ held).
    std::expected<void, KeepFailure> writeStandbyKey(const HistoryFieldKey& key);
    // Whether a file in the folder or in "unreadable/" is (or may be) sealed
    // with the standby key.
    bool anyFileNeedsStandby() const;
    void forgetStandbyKey();
    // Logs once that the key file cannot be read (errno holds why) and makes
    // the user's notice due.
    void noteUnreadableKey();

    QString folder_;
    QString standbyKeyPath_;
    mutable std::mutex keyLock_;
    mutable std::shared_ptr<const HistoryCrypto> standby_;
    mutable std::optional<HistoryFieldKey> standbyKey_;
    std::atomic<bool> unreadableKeyLogged_{false};
    std::atomic<bool> unreadableKeyNoticeDue_{false};
    std::atomic<bool> unreadableKeyNoticeGiven_{false};
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace wf
