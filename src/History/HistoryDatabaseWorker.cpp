#include "History/HistoryDatabaseWorker.h"

#include "Foundation/SerialQueue.h"
#include "History/HistoryCryptoProvider.h"
#include "Logging/AppLog.h"

#include <QThread>
#include <algorithm>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace wf {
namespace {

// Newest first; records of the same time in the order stored. A history is
// mostly stored in time order, oldest first (appends) or newest first: those
// take no sort and no memory beyond the list.
void sortNewestFirst(HistoryDatabaseWorker::Records& records) {
    const auto newer = [](const auto& a, const auto& b) { return a->timestamp() > b->timestamp(); };
    const auto older = [](const auto& a, const auto& b) { return a->timestamp() < b->timestamp(); };
    if (std::is_sorted(records.begin(), records.end(), newer)) {
        return;
    }
    if (std::is_sorted(records.begin(), records.end(), older)) {
        std::reverse(records.begin(), records.end());
        // Records of the same time went backwards with the rest: put them
        // back in the order stored.
        for (auto run = records.begin(); run != records.end();) {
            const auto end = std::find_if(run, records.end(), [&](const auto& entry) {
                return entry->timestamp() != (*run)->timestamp();
            });
            std::reverse(run, end);
            run = end;
        }
        return;
    }
    std::stable_sort(records.begin(), records.end(), newer);
}

// A sealed text as its column holds it; null when the column is.
QByteArray sealedText(HistorySqlValue value) {
    if (auto* bytes = std::get_if<QByteArray>(&value)) {
        return std::move(*bytes);
    }
    if (const auto* text = std::get_if<QString>(&value)) {
        return text->toUtf8();
    }
    return {};
}

} // namespace

// Lives on the worker: the connection and the batches not yet written.
struct HistoryDatabaseWorker::State : std::enable_shared_from_this<State> {
    std::unique_ptr<HistoryDatabase> database;
    std::vector<HistoryDatabase::Changes> unwritten;
    SerialQueue* queue = nullptr; // the worker's; its timers end with it
    BacklogCallback onBacklog;
    std::chrono::milliseconds retryInterval = defaultRetryInterval;
    bool isRetryScheduled = false;
    int failedTries = 0;
    // Run once the batches now waiting are written.
    std::vector<std::function<void()>> whenWritten;
    // The backlog as last told; read by the quit under `publishedLock`.
    HistoryWriteBacklog reported;
    mutable std::mutex publishedLock;
    HistoryWriteBacklog published;

    std::optional<TextMatches> searchTexts(const QString& key, const UnsavedTexts& unsaved,
                                           const std::function<bool()>& superseded) const {
        // How many rows pass between two looks at `superseded`.
        constexpr std::size_t checkEvery = 64;
        // What stands in for a row: the batches not written yet in their
        // order (a deletion as none), then the unsaved records.
        std::map<QUuid, std::optional<HistoryComputations::SearchedTexts>> instead;
        for (const auto& batch : unwritten) {
            for (const auto* rows : {&batch.inserts, &batch.updates}) {
                for (const auto& fields : *rows) {
                    instead.insert_or_assign(fields.id, HistoryComputations::SearchedTexts::of(fields));
                }
            }
            for (const QUuid& id : batch.deletes) {
                instead.insert_or_assign(id, std::nullopt);
            }
        }
        for (const auto& [id, texts] : unsaved) {
            instead.insert_or_assign(id, texts);
        }
        const auto crypto = HistoryCryptoProvider::current();
        TextMatches matches;
        std::vector<QString> columns{QStringLiteral("id")};
        const auto& searched = HistoryComputations::SearchedTexts::columnNames();
        columns.insert(columns.end(), searched.begin(), searched.end());
        std::size_t seen = 0;
        bool stopped = false;
        auto read =
            database->readWhile(HistoryDatabase::Query::all(), columns, [&](const HistorySqlColumns& column) {
                if (superseded && seen++ % checkEvery == 0 && superseded()) {
                    stopped = true;
                    return false;
                }
                // The id is read only when it is needed (most rows miss).
                std::optional<QUuid> id;
                if (!instead.empty()) {
                    id = HistoryEntryFields::storedIdOf(column);
                    if (!id || instead.contains(*id)) {
                        return true;
                    }
                }
                if (HistoryComputations::textsContain(
                        *crypto, [&](std::size_t i) { return sealedText(column(static_cast<int>(i) + 1)); },
                        key)) {
                    if (!id) {
                        id = HistoryEntryFields::storedIdOf(column);
                    }
                    if (id) {
                        matches.insert(*id);
                    }
                }
                return true;
            });
        if (stopped) {
            return std::nullopt;
        }
        if (!read) {
            AppLog::systemLog(AppLog::Category::history, AppLog::Level::fault,
                              QStringLiteral("history search failed: %1").arg(read.error().description()));
        }
        for (const auto& [id, texts] : instead) {
            if (texts && HistoryComputations::textsContain(*crypto, *texts, key)) {
                matches.insert(id);
            }
        }
        return matches;
    }

    std::expected<void, HistoryDatabaseError> write(HistoryDatabase::Changes changes) {
        if (!changes.inserts.empty() || !changes.updates.empty() || !changes.deletes.empty()) {
            unwritten.push_back(std::move(changes));
        }
        if (unwritten.empty()) {
            return {};
        }
        auto applied = database->apply(unwritten);
        if (applied) {
            if (failedTries > 0) {
                AppLog::systemLog(AppLog::Category::history, AppLog::Level::notice,
                                  QStringLiteral("history writes went through again: %1 record(s) saved "
                                                 "after %2 failed attempt(s)")
                                      .arg(waitingRecords())
                                      .arg(failedTries));
            }
            failedTries = 0;
            unwritten.clear();
            report({});
            for (auto waiting = std::exchange(whenWritten, {}); auto& done : waiting) {
                done();
            }
        } else {
            ++failedTries;
            report({waitingRecords(), applied.error()});
            scheduleRetry();
        }
        return applied;
    }

    // The records with a change in a waiting batch.
    int waitingRecords() const {
        std::set<QUuid> ids;
        for (const auto& batch : unwritten) {
            for (const auto* rows : {&batch.inserts, &batch.updates}) {
                for (const auto& fields : *rows) {
                    ids.insert(fields.id);
                }
            }
            ids.insert(batch.deletes.begin(), batch.deletes.end());
        }
        return static_cast<int>(ids.size());
    }

    void report(const HistoryWriteBacklog& backlog) {
        if (backlog == reported) {
            return;
        }
        reported = backlog;
        {
            const std::lock_guard guard(publishedLock);
            published = backlog;
        }
        if (onBacklog) {
            onBacklog(backlog);
        }
    }

    // Waiting batches are tried again on their own, without a new write.
    void scheduleRetry() {
        if (isRetryScheduled || queue == nullptr) {
            return;
        }
        isRetryScheduled = true;
        queue->asyncAfter(retryInterval, [weak = weak_from_this()] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            self->isRetryScheduled = false;
            if (!self->unwritten.empty()) {
                static_cast<void>(self->write({}));
            }
        });
    }
};

HistoryDatabaseWorker::HistoryDatabaseWorker(std::unique_ptr<HistoryDatabase> database)
    : state_(std::make_shared<State>())
    , queue_(std::make_unique<SerialQueue>("de.talvik.wortfunk.history"))
    , inMemory_(database->isInMemory()) {
    state_->database = std::move(database);
    state_->queue = queue_.get();
}

HistoryDatabaseWorker::~HistoryDatabaseWorker() {
    if (flush(quitBound)) {
        return;
    }
    AppLog::systemLog(AppLog::Category::history, AppLog::Level::fault,
                      QStringLiteral("history writes still running at quit after %1 ms; left to finish")
                          .arg(quitBound.count()));
    // The worker keeps its connection and finishes on its own; joining it here
    // would hold up the quit without bound. SQLite's journal keeps the file
    // whole if the process ends first.
    static_cast<void>(queue_.release()); // NOLINT(bugprone-unused-return-value)
}

void HistoryDatabaseWorker::read(std::optional<QDateTime> purgeBefore, QThread* home,
                                 std::function<void(ReadResult)> done) {
    queue_->async([state = state_, purgeBefore = std::move(purgeBefore), home, done = std::move(done)] {
        // Each record is built as its row is read, in the order stored (a
        // sort by SQLite would copy every row through its sorter first); the
        // rows past retention are only noted for deletion.
        const std::optional<qint64> purgeBeforeMs =
            purgeBefore ? std::optional<qint64>(purgeBefore->toMSecsSinceEpoch()) : std::nullopt;
        // Only each record's summary is read where the file can give the
        // rest later; a database in memory has no second connection.
        Records records;
        records.reserve(state->database->rowCountBound());
        HistoryDatabase::Changes purge;
        const auto source = state->database->rowSource();
        const auto& columns = source ? HistoryEntrySummary::columnNames() : HistoryEntryFields::columnNames();
        auto read = state->database->readEach(
            HistoryDatabase::Query::all(), columns, [&](const HistorySqlColumns& column) {
                // A row without a time gets the reading's, never past retention
                // (both column lists start with the id and the time).
                const auto storedTime = HistoryEntryFields::storedTimeOf(column);
                if (purgeBeforeMs && storedTime && *storedTime < *purgeBeforeMs) {
                    if (const auto id = HistoryEntryFields::storedIdOf(column)) {
                        purge.deletes.push_back(*id);
                    }
                    return;
                }
                auto entry = source ? HistoryEntry::readSummary(column, source)
                                    : HistoryEntry::fromStored(HistoryEntryFields::fromColumns(column));
                if (home != nullptr) {
                    entry->moveToThread(home);
                }
                records.push_back(std::move(entry));
            });
        if (!read) {
            done(std::unexpected(read.error()));
            return;
        }
        sortNewestFirst(records);
        if (!purge.deletes.empty()) {
            if (auto saved = state->write(std::move(purge)); !saved) {
                AppLog::systemLog(
                    AppLog::Category::history, AppLog::Level::fault,
                    QStringLiteral("history purge save failed: %1").arg(saved.error().description()));
            }
        }
        done(std::move(records));
    });
}

void HistoryDatabaseWorker::write(HistoryDatabase::Changes changes, const QString& reason) {
    queue_->async([state = state_, changes = std::move(changes), reason]() mutable {
        if (auto saved = state->write(std::move(changes)); !saved) {
            AppLog::systemLog(
                AppLog::Category::settings, AppLog::Level::error,
                QStringLiteral("history %1 save failed: %2").arg(reason, saved.error().description()));
        }
    });
}

std::expected<void, HistoryDatabaseError>
HistoryDatabaseWorker::writeAndWait(HistoryDatabase::Changes changes) {
    return queue_->sync([state = state_, changes = std::move(changes)]() mutable {
        return state->write(std::move(changes));
    });
}

std::uint64_t HistoryDatabaseWorker::largestSequenceNumber() {
    return queue_->sync([state = state_] { return state->database->largestSequenceNumber(); });
}

HistoryDatabaseWorker::TextSearch HistoryDatabaseWorker::searchTexts(QString key, UnsavedTexts unsaved,
                                                                     std::function<bool()> superseded) {
    auto answer = std::make_shared<std::promise<std::optional<TextMatches>>>();
    TextSearch search = answer->get_future().share();
    queue_->async([state = state_, key = std::move(key), unsaved = std::move(unsaved),
                   superseded = std::move(superseded),
                   answer] { answer->set_value(state->searchTexts(key, unsaved, superseded)); });
    return search;
}

void HistoryDatabaseWorker::setOnBacklogChanged(BacklogCallback callback) {
    queue_->async([state = state_, callback = std::move(callback)]() mutable {
        state->onBacklog = std::move(callback);
    });
}

void HistoryDatabaseWorker::setRetryInterval(std::chrono::milliseconds interval) {
    queue_->async([state = state_, interval] { state->retryInterval = interval; });
}

HistoryWriteBacklog HistoryDatabaseWorker::settle(std::chrono::milliseconds bound,
                                                  std::chrono::milliseconds step) {
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + bound;
    for (;;) {
        auto answer = std::make_shared<std::promise<HistoryWriteBacklog>>();
        auto answered = answer->get_future();
        queue_->async([state = state_, answer] {
            if (!state->unwritten.empty()) {
                static_cast<void>(state->write({}));
            }
            answer->set_value(state->reported);
        });
        if (answered.wait_until(giveUp) != std::future_status::ready) {
            const std::lock_guard guard(state_->publishedLock);
            return state_->published;
        }
        HistoryWriteBacklog backlog = answered.get();
        const auto now = Clock::now();
        if (backlog.isEmpty() || now >= giveUp) {
            return backlog;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(step, giveUp - now));
    }
}

void HistoryDatabaseWorker::whenWritten(std::function<void()> done) {
    queue_->async([state = state_, done = std::move(done)]() mutable {
        if (state->unwritten.empty()) {
            done();
            return;
        }
        state->whenWritten.push_back(std::move(done));
    });
}

bool HistoryDatabaseWorker::flush(std::chrono::milliseconds bound) {
    auto reached = std::make_shared<std::promise<void>>();
    auto future = reached->get_future();
    queue_->async([reached] { reached->set_value(); });
    return future.wait_for(bound) == std::future_status::ready;
}

} // namespace wf
