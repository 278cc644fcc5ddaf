#pragma once

#include "History/HistoryDatabase.h"
#include "History/HistoryEntry.h"
#include "History/HistoryTextSearch.h"
#include "History/HistoryWriteBacklog.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace wf {

class SerialQueue;

// The history database on a thread of its own ("wf.history"): every read and
// write runs there, one at a time and in the order asked for, so the GUI
// thread never waits for the disk. A batch whose write fails is kept and goes
// again ahead of the next batch, in the same transaction, so neither the
// order of changes nor a change is lost; while batches wait they are tried
// again every `retryInterval` as well (a disk that was full gets space back
// without the user dictating again). The owner's thread only.
class HistoryDatabaseWorker {
public:
    explicit HistoryDatabaseWorker(std::unique_ptr<HistoryDatabase> database);
    // Waits for the writes asked for so far, at most `quitBound`; a write
    // still running then is left to finish while the process ends.
    ~HistoryDatabaseWorker();
    HistoryDatabaseWorker(const HistoryDatabaseWorker&) = delete;
    HistoryDatabaseWorker& operator=(const HistoryDatabaseWorker&) = delete;

    static constexpr std::chrono::milliseconds quitBound{10000};
    static constexpr std::chrono::milliseconds defaultRetryInterval{5000};

    bool isInMemory() const { return inMemory_; }

    // Every record, newest first, built on the worker and handed to `home`'s
    // thread. Rows older than `purgeBefore` are deleted first. `done` runs on
    // the worker.
    using Records = std::vector<std::shared_ptr<HistoryEntry>>;
    using ReadResult = std::expected<Records, HistoryDatabaseError>;
    void read(std::optional<QDateTime> purgeBefore, QThread* home, std::function<void(ReadResult)> done);

    // Writes the batch after everything asked for before it. A failure is
    // logged as "history <reason> save failed: <error>" and the batch is kept
    // for the next write.
    void write(HistoryDatabase::Changes changes, const QString& reason);
    // The same, waiting for the result (a deletion the user asked for).
    std::expected<void, HistoryDatabaseError> writeAndWait(HistoryDatabase::Changes changes);
    // The largest sequence number stored, read after everything asked for so far.
    std::uint64_t largestSequenceNumber();

    // The ids of the records whose texts contain `key` (a
    // `HistoryComputations::queryKey`), read after every write asked for
    // before the search: the rows as written, a batch whose write failed as it
    // will be written, and `unsaved` (records whose changes were not handed to
    // `write` yet) as they stand now, each before the rest. The answer is none
    // once `superseded` (asked on the worker now and then) answers true; a read
    // that fails is logged and answers what it had matched. Any thread may wait
    // for it.
    using TextMatches = HistoryComputations::TextMatches;
    using TextSearch = std::shared_future<std::optional<TextMatches>>;
    using UnsavedTexts = std::map<QUuid, HistoryComputations::SearchedTexts>;
    TextSearch searchTexts(QString key, UnsavedTexts unsaved, std::function<bool()> superseded);

    // Runs `done` on the worker once every change asked for before this call
    // is on disk: right after them, or after the retry that writes them at
    // last; never when they are not written before the worker ends. For what
    // may go only once the records are stored (a recording kept for them).
    void whenWritten(std::function<void()> done);

    // Waits until every read and write asked for so far has run, at most
    // `bound`; tells whether they did.
    bool flush(std::chrono::milliseconds bound);

    // Told on the worker whenever the records waiting for the disk or the
    // reason change (a failed write, a write that went through at last).
    using BacklogCallback = std::function<void(const HistoryWriteBacklog&)>;
    void setOnBacklogChanged(BacklogCallback callback);
    // How long waiting batches rest between two tries of their own.
    void setRetryInterval(std::chrono::milliseconds interval);

    // For the quit: tries the waiting batches again every `step` until they
    // are written or `bound` has passed, and answers what still waits (as
    // last known when a write is still running at the bound).
    HistoryWriteBacklog settle(std::chrono::milliseconds bound,
                               std::chrono::milliseconds step = std::chrono::milliseconds(250));

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<SerialQueue> queue_;
    bool inMemory_;
};

} // namespace wf
