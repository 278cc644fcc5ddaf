/*
 * Fills a struct of std::function members with lambdas that forward to a history store, so views
 * can read, change and observe records without the store's class. Changes reach observers through
 * Qt connections tied to a context object. The port holds the store by plain reference, while the
 * separate function for entries holds a QPointer and copes with the store's deletion.
 */
#include "History/HistoryRecordsPort.h"

#include "History/HistoryStore.h"

#include <QPointer>
#include <type_traits>

namespace wf {

namespace {

// The store hands its worker's searches through as they are.
static_assert(std::is_same_v<HistoryRecordsPort::TextSearch, HistoryDatabaseWorker::TextSearch>);

// Args cannot be deduced from the parameters, so callers name Signal first and then the argument
// types. Leaving Args out gives an observer that takes nothing.
template <typename Signal, typename... Args>
HistoryRecordsPort::ChangeSource<Args...> sourceOf(HistoryStore& store, Signal signal) {
    return [&store, signal](QObject* context, std::function<void(Args...)> observer) {
        // Qt drops the connection when either the store or `context` is destroyed.
        QObject::connect(&store, signal, context, std::move(observer));
    };
}

} // namespace

HistoryRecordsPort historyRecordsPort(HistoryStore& store) {
    HistoryRecordsPort port;
    port.isLoaded = [&store] { return store.isLoaded(); };
    // The return type has to be spelled out: without it the lambda would return a copy, and the
    // reference handed on would point to a temporary.
    port.entries = [&store]() -> const HistoryRecordsPort::Entries& { return store.entries(); };
    port.statistics = [&store] { return store.statistics(); };
    port.entryCount = [&store](const QDateTime& olderThan) { return store.entryCount(olderThan); };
    port.searchTexts = [&store](const QString& query, std::function<bool()> superseded) {
        return store.searchTexts(query, std::move(superseded));
    };
    port.updateUserCorrection = [&store](const QUuid& id, const std::optional<QString>& correction,
                                         const std::optional<QString>& comment) {
        store.updateUserCorrection(id, correction, comment);
    };
    port.updateRating = [&store](const QUuid& id, std::optional<std::int64_t> rating,
                                 const std::optional<QString>& comment) {
        store.updateRating(id, rating, comment);
    };
    port.setEntryFavorite = [&store](const QUuid& id, bool favorite) {
        store.setEntryFavorite(id, favorite);
    };
    port.deleteEntry = [&store](const QUuid& id) { return store.deleteEntry(id); };
    port.deleteEntries = [&store](const QDateTime& olderThan) { return store.deleteEntries(olderThan); };
    port.deleteAllEntries = [&store] { return store.deleteAllEntries(); };
    port.compare = [&store](const QUuid& id, std::function<void(HistoryRecordsPort::CompareResult)> done) {
        // The store's error is turned into its description here, so the caller of `compare` needs
        // no knowledge of the store's error type.
        store.beginCompareWithAppleFM(id,
                                      [done = std::move(done)](const HistoryStore::CompareResult& result) {
                                          if (result) {
                                              done(*result);
                                          } else {
                                              done(std::unexpected(errorDescription(result.error())));
                                          }
                                      });
    };
    port.writeBacklog = [&store] { return store.writeBacklog(); };
    port.loadedChanged =
        sourceOf<decltype(&HistoryStore::loadedChanged)>(store, &HistoryStore::loadedChanged);
    port.entriesChanged =
        sourceOf<decltype(&HistoryStore::entriesChanged)>(store, &HistoryStore::entriesChanged);
    port.entryAppended =
        sourceOf<decltype(&HistoryStore::entryAppended), const std::shared_ptr<HistoryEntry>&>(
            store, &HistoryStore::entryAppended);
    port.entriesRemoved = sourceOf<decltype(&HistoryStore::entriesRemoved), const QList<QUuid>&>(
        store, &HistoryStore::entriesRemoved);
    port.textKeyChanged =
        sourceOf<decltype(&HistoryStore::textKeyChanged)>(store, &HistoryStore::textKeyChanged);
    port.writeBacklogChanged =
        sourceOf<decltype(&HistoryStore::writeBacklogChanged)>(store, &HistoryStore::writeBacklogChanged);
    return port;
}

std::function<HistoryRecordsPort::Entries()> historyEntriesWhileAlive(HistoryStore* store) {
    // Calling an empty std::function throws, so the caller has to test the result before using it.
    if (store == nullptr) {
        return {};
    }
    // The QPointer turns null when the store is deleted. The vector is copied, but its shared
    // pointers still lead to the same records.
    return [history = QPointer<HistoryStore>(store)] {
        return history ? history->entries() : HistoryRecordsPort::Entries{};
    };
}

} // namespace wf
