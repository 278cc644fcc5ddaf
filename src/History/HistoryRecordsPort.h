#pragma once

#include "History/HistoryDatabaseError.h"
#include "History/HistoryEntry.h"
#include "History/HistoryStats.h"
#include "History/HistoryWriteBacklog.h"
#include "History/SmoothingVariant.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class HistoryStore;

// What the history views read of the stored records and ask of the store,
// and nothing more. `historyRecordsPort` builds it on the history store; a
// test may fill it itself. Each change source connects an observer for as
// long as its `context` lives. GUI thread; the store must outlive every copy.
struct HistoryRecordsPort {
    using Entries = std::vector<std::shared_ptr<HistoryEntry>>;
    template <typename... Args>
    using ChangeSource = std::function<void(QObject* context, std::function<void(Args...)> observer)>;
    using CompareResult = std::expected<std::vector<SmoothingVariant>, QString>;
    // The ids of the records a search matched, once the search has run;
    // none when it was superseded or could not read the records. Any thread
    // may wait for it.
    using TextSearch = std::shared_future<std::optional<QSet<QUuid>>>;

    // The store has read its records.
    std::function<bool()> isLoaded;
    // Newest first.
    std::function<const Entries&()> entries;
    std::function<HistoryStats()> statistics;
    // How many records are older than the moment.
    std::function<int(const QDateTime& olderThan)> entryCount;
    // The ids whose stored texts match `query`, found on the store's worker;
    // `superseded` ends a search no one waits for any more.
    std::function<TextSearch(const QString& query, std::function<bool()> superseded)> searchTexts;

    std::function<void(const QUuid& id, const std::optional<QString>& correction,
                       const std::optional<QString>& comment)>
        updateUserCorrection;
    std::function<void(const QUuid& id, std::optional<std::int64_t> rating,
                       const std::optional<QString>& comment)>
        updateRating;
    std::function<void(const QUuid& id, bool favorite)> setEntryFavorite;
    std::function<std::expected<void, HistoryDatabaseError>(const QUuid& id)> deleteEntry;
    std::function<std::expected<int, HistoryDatabaseError>(const QDateTime& olderThan)> deleteEntries;
    std::function<std::expected<int, HistoryDatabaseError>()> deleteAllEntries;
    // Runs the on-device comparison of the record; `done` gets the variants
    // or the failure's description.
    std::function<void(const QUuid& id, std::function<void(CompareResult)> done)> compare;

    // The records that have not reached the disk yet, and why. Optional.
    std::function<HistoryWriteBacklog()> writeBacklog;

    ChangeSource<> loadedChanged;
    ChangeSource<> entriesChanged;
    // Just before `entriesChanged` when that change is one new record.
    ChangeSource<const std::shared_ptr<HistoryEntry>&> entryAppended;
    // Just before `entriesChanged` when that change only took records out.
    ChangeSource<const QList<QUuid>&> entriesRemoved;
    // The key the texts are sealed with was put in place: texts that did not
    // open may open now (and those that still do not never will). Optional.
    ChangeSource<> textKeyChanged;
    // `writeBacklog` changed. Optional.
    ChangeSource<> writeBacklogChanged;
};

// The port on `store`.
HistoryRecordsPort historyRecordsPort(HistoryStore& store);

// A copy of the records of `store` while it lives, none once it is gone;
// unset without a store.
std::function<HistoryRecordsPort::Entries()> historyEntriesWhileAlive(HistoryStore* store);

} // namespace wf
