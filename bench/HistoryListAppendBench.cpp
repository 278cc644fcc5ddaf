// One dictation appended to a history of 1,000 / 10,000 / 100,000 records
// while the history list follows the store: the GUI thread's share (the
// store's append and what the list does about it). A recomputation the list
// hands to its worker runs untimed; its answer, applied on the GUI thread, is
// timed. BM_AppendStoreOnly is the store's append alone, for comparison.
//
// BM_DictationWithPageFigures is one dictation's share with the history page
// on screen: the append and the late latency merge, and what the statistics
// tiles and the clear panel (a 30-day range chosen) ask the store each time
// its list changes. BM_DictationStoreOnly is the same append and merge alone.
// BM_SearchWithHistoryList is one settled search of the same list.
#include "History/HistoryRecordsPort.h"
#include "HistoryBenchStore.h"
#include "UI/History/HistoryClearPanelModel.h"
#include "UI/History/HistoryListModel.h"

#include <benchmark/benchmark.h>

namespace {

using wf::bench::loadedHistory;
using Defaults = wf::bench::MemoryHistoryDefaults;

std::shared_ptr<wf::HistoryEntry> shortDictation() {
    wf::HistoryEntryInit init;
    init.rawText = QStringLiteral("das ist ein kurzer diktierter satz");
    init.processedText = QStringLiteral("Das ist ein kurzer diktierter Satz.");
    init.targetAppBundleID = QStringLiteral("org.gnome.TextEditor");
    init.targetAppName = QStringLiteral("Texteditor");
    return std::make_shared<wf::HistoryEntry>(init);
}

// The history page's list (pages of 100) following the store.
void BM_AppendWithHistoryList(benchmark::State& state) {
    Defaults defaults;
    auto store = loadedHistory(state, defaults);
    if (!store) {
        return;
    }
    std::vector<wf::MainThread::Task> background;
    std::vector<wf::MainThread::Task> main;
    wf::HistoryListModel::Options options;
    options.pageWindow = wf::HistoryListModel::defaultPageStep;
    options.workers = {[&background](wf::MainThread::Task task) { background.push_back(std::move(task)); },
                       [&main](wf::MainThread::Task task) { main.push_back(std::move(task)); }};
    // The scheduler is only asked for the search's debounce, which no iteration types.
    wf::HistoryListModel list(wf::historyRecordsPort(*store), std::make_shared<wf::QtScheduler>(),
                              std::move(options));
    const auto settle = [&] {
        for (auto& task : std::exchange(background, {})) {
            task();
        }
        for (auto& task : std::exchange(main, {})) {
            task();
        }
    };
    list.appear();
    settle();
    for (auto _ : state) {
        store->append(shortDictation());
        if (!background.empty()) {
            state.PauseTiming();
            for (auto& task : std::exchange(background, {})) {
                task();
            }
            state.ResumeTiming();
            for (auto& task : std::exchange(main, {})) {
                task();
            }
        }
    }
    state.counters["rows"] = static_cast<double>(list.cachedFiltered().size());
}
BENCHMARK(BM_AppendWithHistoryList)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

void BM_AppendStoreOnly(benchmark::State& state) {
    Defaults defaults;
    auto store = loadedHistory(state, defaults);
    if (!store) {
        return;
    }
    for (auto _ : state) {
        store->append(shortDictation());
    }
}
BENCHMARK(BM_AppendStoreOnly)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

// The pipeline's late write after delivery: the latency figures.
void mergeLatency(wf::HistoryStore& store, const QUuid& id) {
    store.mergeExtraMetadata(id, {{QStringLiteral("latencyTotalMs"), QStringLiteral("812")},
                                  {QStringLiteral("latencyInjectMs"), QStringLiteral("35")}});
}

void BM_DictationWithPageFigures(benchmark::State& state) {
    Defaults defaults;
    auto store = loadedHistory(state, defaults);
    if (!store) {
        return;
    }
    // The tiles and the clear panel's preview and button redraw on every
    // change of the list.
    std::int64_t seen = 0;
    QObject::connect(store.get(), &wf::HistoryStore::entriesChanged, store.get(),
                     [&] { seen += store->statistics().totalCount; });
    wf::HistoryClearPanelModel clear(wf::historyRecordsPort(*store), nullptr);
    clear.select(wf::HistoryClearPanelModel::Mode::olderThanDays(30));
    QObject::connect(&clear, &wf::HistoryClearPanelModel::changed, &clear, [&] {
        seen += clear.previewText().size();
        seen += clear.canDelete() ? 1 : 0;
    });
    // The page is on screen: both have drawn once.
    seen += store->statistics().totalCount + clear.previewText().size();
    for (auto _ : state) {
        auto entry = shortDictation();
        store->append(entry);
        mergeLatency(*store, entry->id());
    }
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_DictationWithPageFigures)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

void BM_DictationStoreOnly(benchmark::State& state) {
    Defaults defaults;
    auto store = loadedHistory(state, defaults);
    if (!store) {
        return;
    }
    for (auto _ : state) {
        auto entry = shortDictation();
        store->append(entry);
        mergeLatency(*store, entry->id());
    }
}
BENCHMARK(BM_DictationStoreOnly)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

// Runs the list's search debounce when told to, on the calling thread.
class SettledScheduler final : public wf::Scheduler {
public:
    std::chrono::steady_clock::time_point monotonicNow() override { return std::chrono::steady_clock::now(); }
    QDateTime wallNow() override { return QDateTime::currentDateTimeUtc(); }
    TimerId schedule(std::chrono::nanoseconds /*delay*/, Task task) override {
        tasks_.emplace_back(++last_, std::move(task));
        return last_;
    }
    void cancel(TimerId id) override {
        std::erase_if(tasks_, [id](const auto& entry) { return entry.first == id; });
    }
    void post(Task task) override { schedule({}, std::move(task)); }
    void runInBackground(Task task) override { task(); }
    void settle() {
        for (auto& [id, task] : std::exchange(tasks_, {})) {
            task();
        }
    }

private:
    TimerId last_ = 0;
    std::vector<std::pair<TimerId, Task>> tasks_;
};

// One settled search of the history page's list, from the keystroke's
// debounce to the new page on the GUI thread (wall time: the texts are
// searched off the GUI thread). The phrase matches one record, so every
// record's texts are opened.
void BM_SearchWithHistoryList(benchmark::State& state) {
    Defaults defaults;
    auto store = loadedHistory(state, defaults);
    if (!store) {
        return;
    }
    auto scheduler = std::make_shared<SettledScheduler>();
    wf::HistoryListModel::Options options;
    options.pageWindow = wf::HistoryListModel::defaultPageStep;
    options.workers = wf::HistoryListWorkers::immediate();
    wf::HistoryListModel list(wf::historyRecordsPort(*store), scheduler, std::move(options));
    list.appear();
    const QString phrases[] = {QStringLiteral("diktat nummer 17 über"), QStringLiteral("nummer 18 über")};
    std::size_t next = 0;
    for (auto _ : state) {
        list.setSearchText(phrases[next++ % 2]);
        scheduler->settle();
    }
    state.counters["rows"] = static_cast<double>(list.cachedFiltered().size());
}
BENCHMARK(BM_SearchWithHistoryList)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
