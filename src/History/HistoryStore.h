#pragma once

#include "History/HistoryContext.h"
#include "History/HistoryDatabaseError.h"
#include "History/HistoryDatabaseWorker.h"
#include "History/HistoryEntry.h"
#include "History/HistoryExport.h"
#include "History/HistoryStats.h"
#include "History/TranscriptEvent.h"
#include "PostProcessing/Smoothing/SmoothingBackend.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace wf {

class HistoryDefaults;
class HistoryStatsTally;

// Why a comparison with the on-device model found nothing to compare.
enum class HistoryCompareError { entryNotFound };

// A comparison fails with the store's own error or with the backend's.
using HistoryCompareFailure = std::variant<HistoryCompareError, SmoothingError>;
// The German text the history row shows ("Eintrag nicht gefunden" or the backend's).
QString errorDescription(const HistoryCompareFailure& failure);

// Neither the history file nor an in-memory database could be opened. The
// composition root shows these texts in a critical alert with the one button,
// then ends the process with status 1.
struct HistoryStoreFatalFailure {
    HistoryDatabaseError error;
    QString title() const; // "Wortfunk kann die Historie nicht starten"
    QString informativeText() const;
    QString buttonTitle() const; // "Beenden"
};

// The single owner of the history database and of `entries`, every stored
// record, newest first. Main thread only; never throws. Late metadata and the
// user's edits go through its operations; deletions and a failed open report
// their errors to the caller. The database itself is read and written on the
// store's worker: an append or edit changes the list at once and is written
// in order behind it; the records are read once, when the store loads.
class HistoryStore : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    using Created = std::expected<std::unique_ptr<HistoryStore>, HistoryStoreFatalFailure>;

    static constexpr int defaultRetentionDays = 30;

    // "history.store" in the application-support folder.
    static Created loadOrSeed(int retentionDays, HistoryDefaults& defaults, Clock clock = {});
    // The file at `path`; an unreadable or unmigratable file stays untouched
    // and the store runs in memory for this launch. Returns with every record
    // read.
    static Created loadOrSeed(const QString& path, int retentionDays, HistoryDefaults& defaults,
                              Clock clock = {});
    // The same, but no record is read until `beginLoading` (the application
    // reads its history once it is ready for dictation).
    static Created open(const QString& path, int retentionDays, HistoryDefaults& defaults, Clock clock = {});
    static Created loadInMemoryFallback(int retentionDays, HistoryDefaults& defaults, Clock clock = {});

    // "history.store" in the application-support folder.
    static QString defaultFile();

    HistoryStore(std::unique_ptr<HistoryDatabase> database, int retentionDays, HistoryDefaults& defaults,
                 Clock clock = {});
    // Waits for the writes asked for so far (bounded, see HistoryDatabaseWorker).
    ~HistoryStore() override;

    // Reads every record on the worker (purging those past retention first);
    // `entries` holds them, and `loadedChanged` fires, once the GUI thread
    // takes them. Appends made meanwhile stay in the list.
    void beginLoading();
    bool isLoaded() const { return loaded_; }
    // Takes the records at once, waiting for the read when it is still running.
    void waitUntilLoaded();
    // Waits until every write asked for so far is on disk, at most `bound`.
    bool flush(std::chrono::milliseconds bound) { return database_->flush(bound); }

    // The records whose changes wait for the disk after a failed write, and
    // why; they are written again with the next change and on a timer.
    const HistoryWriteBacklog& writeBacklog() const { return writeBacklog_; }
    // For the quit: tries the waiting records until they are written or
    // `bound` has passed; answers what could not be written.
    HistoryWriteBacklog settleWrites(std::chrono::milliseconds bound);
    HistoryDatabaseWorker& worker() { return *database_; }

    const std::vector<std::shared_ptr<HistoryEntry>>& entries() const { return entries_; }
    std::uint64_t sequenceCounter() const { return sequenceCounter_; }
    bool isInMemory() const { return database_->isInMemory(); }
    // Why the file-backed database was not used this launch (in-memory mode).
    const std::optional<HistoryDatabaseError>& openFailure() const { return openFailure_; }
    int retentionDays() const { return retentionDays_; }

    void setEgressEventHub(std::shared_ptr<TranscriptEventPublisher> hub) {
        egressEventHub_ = std::move(hub);
    }
    // Told the ids of all entries after every successful refresh.
    void setOnEntriesRefreshed(std::function<void(const QSet<QUuid>&)> callback) {
        onEntriesRefreshed_ = std::move(callback);
    }

    // Numbers, saves, lists and publishes a new entry.
    void append(const std::shared_ptr<HistoryEntry>& entry);
    // The same for many new entries as one change of the list: one write,
    // and `entriesChanged` once instead of `entryAppended` for each (rows
    // restored by the thousand at a start).
    void append(const std::vector<std::shared_ptr<HistoryEntry>>& batch);
    void mergeExtraMetadata(const QUuid& id, const HistoryMetadata& pairs);
    void updateInjectionOutcome(const QUuid& id, const QString& outcome,
                                const std::optional<QString>& focusedBundleID);
    void updateShadowLayer3(const QUuid& id, const QString& output, const std::optional<QString>& prompt,
                            std::optional<double> diffRatio, std::optional<std::int64_t> latencyMs,
                            const std::optional<QString>& backend, std::int64_t tokenCount,
                            std::int64_t threshold);
    void updateShadowSkipReason(const QUuid& id, const QString& reason);
    void setEntryFavorite(const QUuid& id, bool favorite);

    void updateUserCorrection(const QUuid& id, const std::optional<QString>& correction,
                              const std::optional<QString>& comment);
    void updateRating(const QUuid& id, std::optional<std::int64_t> rating,
                      const std::optional<QString>& comment);
    std::expected<int, HistoryDatabaseError> deleteEntries(const QDateTime& olderThan);
    std::expected<void, HistoryDatabaseError> deleteEntry(const QUuid& id);
    std::expected<int, HistoryDatabaseError> deleteAllEntries();
    // The records older than `olderThan`: the tail of the list, found by halving.
    int entryCount(const QDateTime& olderThan) const;
    // Kept as the list changes: appends and late edits cost no pass over the
    // records; after a read, a deletion or a record's application, name or
    // time rewritten, the next call counts the list afresh.
    HistoryStats statistics() const;

    // The ids of the records whose texts contain the search `query` (what
    // the user typed; `HistoryComputations::textMatches` decides it the same
    // way in memory), computed on the store's worker after every change made
    // before this call; none once `superseded` answers true. Any thread may
    // wait for the answer.
    HistoryDatabaseWorker::TextSearch searchTexts(const QString& query, std::function<bool()> superseded);

    // The bytes of an export for the transcript API, over `entries`. Cannot
    // fail: a number that is not finite is written as null.
    QByteArray exportForEgress(const HistorySeqExportRequest& request) const;

    // A discarded dictation run again: the stored entry takes over the new
    // run's texts and run metadata, keeps its identity, time, sequence number
    // and the user's additions, notes "retranscribedFrom", and is published
    // again. Nothing happens for an unknown id.
    void applyRetranscription(const QUuid& id, const HistoryEntry& fresh);
    void appendComparisonVariant(const QUuid& id, const SmoothingVariant& variant);

    // The five labels that mark a variant of the on-device model.
    static const std::vector<QString>& appleComparisonLabels();

    // The system prompt of the user's Layer-3 choice, delivered on the GUI
    // thread; none when that choice is the on-device model, off, or resolves
    // to no backend.
    using PromptReply = std::function<void(std::optional<QString>)>;
    using CompareUserPromptResolver = std::function<void(PromptReply)>;
    void setCompareUserPromptResolver(CompareUserPromptResolver resolver) {
        compareUserPromptResolver_ = std::move(resolver);
    }
    // A new on-device backend for each comparison. Without a maker the
    // comparison fails as the backend does when the model is unavailable.
    using OnDeviceBackendMaker = std::function<std::shared_ptr<SmoothingBackend>()>;
    void setOnDeviceBackendMaker(OnDeviceBackendMaker maker) { onDeviceBackendMaker_ = std::move(maker); }
    // Where the model calls run (default: a new thread each); tests inject.
    using BackgroundRunner = std::function<void(std::function<void()>)>;
    void setCompareBackgroundRunner(BackgroundRunner runner) { backgroundRunner_ = std::move(runner); }
    using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
    void setCompareClock(MonotonicClock clock) { compareClock_ = std::move(clock); }

    // Smooths the entry's Layer-2 text (else its raw text) with the on-device
    // model, once with its own prompt and once with the user's active prompt
    // when the resolver gives one; stores and returns the variants. Stored
    // comparison variants are returned without asking the model. The model
    // runs off the GUI thread; every store step and `done` run on it.
    using CompareResult = std::expected<std::vector<SmoothingVariant>, HistoryCompareFailure>;
    void beginCompareWithAppleFM(const QUuid& id, std::function<void(CompareResult)> done);

    // The entry with `id` from the database (the same object `entries` holds), or none.
    std::shared_ptr<HistoryEntry> fetchEntry(const QUuid& id);
    void saveAndNotify(const QString& reason);
    // Tells the views that the history key is now in place (sends
    // `textKeyChanged`): texts that could not be opened are read again.
    void announceTextKey();

    // Trimmed of Unicode white space; empty becomes none.
    static std::optional<QString> normalize(const std::optional<QString>& text);

Q_SIGNALS:
    void entriesChanged();
    // Sent just before `entriesChanged` when that change is one new record
    // (already in `entries`), so a listener can follow it without a full pass.
    void entryAppended(const std::shared_ptr<wf::HistoryEntry>& entry);
    // Sent just before `entriesChanged` when that change only took records
    // out of `entries` (already gone), with their ids.
    void entriesRemoved(const QList<QUuid>& ids);
    void sequenceCounterChanged();
    void loadedChanged();
    // `writeBacklog` changed: a write failed, or the waiting records went in.
    void writeBacklogChanged();
    // The history key was put in place after the records were read: their
    // texts open differently now (see `announceTextKey`).
    void textKeyChanged();

private:
    static Created create(const QString& path, int retentionDays, HistoryDefaults& defaults, Clock clock);
    void takeRead();
    void adoptRead(HistoryDatabaseWorker::ReadResult read);
    void adoptBacklog(const HistoryWriteBacklog& backlog);
    // Deletes and writes, waiting for the write; refreshes when anything went.
    // Errors go to the caller.
    std::expected<int, HistoryDatabaseError>
    deleteMatching(const std::function<bool(const HistoryEntry&)>& match);
    void refresh();
    void notifyRefreshed();
    QDateTime now() const;
    struct Comparison;
    void runComparisonStep(const std::shared_ptr<Comparison>& comparison,
                           const std::optional<QString>& prompt);

    // Where the worker leaves the records it read; cleared receiver once the
    // store is gone.
    struct ReadSlot {
        std::mutex mutex;
        QObject* receiver = nullptr;
        std::optional<HistoryDatabaseWorker::ReadResult> result;
    };

    HistoryContext context_;
    std::unique_ptr<HistoryDatabaseWorker> database_;
    std::shared_ptr<ReadSlot> readSlot_ = std::make_shared<ReadSlot>();
    bool loading_ = false;
    bool loaded_ = false;
    int retentionDays_;
    HistoryDefaults& defaults_;
    Clock clock_;
    std::vector<std::shared_ptr<HistoryEntry>> entries_;
    // Watches the records of `entries_`.
    std::shared_ptr<HistoryStatsTally> statsTally_;
    std::shared_ptr<TranscriptEventPublisher> egressEventHub_;
    std::uint64_t sequenceCounter_ = 0;
    std::function<void(const QSet<QUuid>&)> onEntriesRefreshed_;
    std::optional<HistoryDatabaseError> openFailure_;
    HistoryWriteBacklog writeBacklog_;
    CompareUserPromptResolver compareUserPromptResolver_;
    OnDeviceBackendMaker onDeviceBackendMaker_;
    BackgroundRunner backgroundRunner_;
    MonotonicClock compareClock_;
};

} // namespace wf
