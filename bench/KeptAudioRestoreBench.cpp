// The start after a quit left 200 / 2,000 kept recordings: the GUI thread's
// share of making their history rows and offering them for "Erneut
// transkribieren" (the files are read beforehand, on the store's thread, and
// untimed). BM_RestoreRows is the whole listing at once; "perRowUs" should
// not grow with the number of recordings. (The application makes the same
// rows in slices of a few milliseconds, between which the event queue runs.)
#include "Dictation/DictationRunFinisher.h"
#include "Dictation/DiscardedAudioStore.h"
#include "Dictation/PendingAudioStore.h"
#include "HistoryBenchStore.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <memory>

namespace {

using Defaults = wf::bench::MemoryHistoryDefaults;

// A folder of `count` recordings of 0.5 s, sealed with the history key; made
// once per size.
wf::PendingAudioStore& keptRecordings(int count) {
    static QTemporaryDir dir;
    static std::map<int, std::unique_ptr<wf::PendingAudioStore>> stores;
    if (const auto found = stores.find(count); found != stores.end()) {
        return *found->second;
    }
    wf::HistoryCryptoProvider::install(wf::HistoryCrypto(wf::bench::historyKey()));
    auto store = std::make_unique<wf::PendingAudioStore>(
        dir.filePath(QStringLiteral("pending-audio-%1").arg(count)), dir.filePath(QStringLiteral("key")));
    const std::vector<float> samples(8000, 0.25F);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        static_cast<void>(store->keep({QUuid::createUuid(), samples, 500, now.addSecs(i - count), {}, {}}));
    }
    return *stores.emplace(count, std::move(store)).first->second;
}

struct Start {
    Defaults defaults;
    std::unique_ptr<wf::HistoryStore> history;
    wf::DiscardedAudioStore discarded;
    std::shared_ptr<wf::DictationRunFinisher> finisher;

    explicit Start(wf::PendingAudioStore& kept) {
        auto store = wf::HistoryStore::loadInMemoryFallback(30, defaults);
        if (store) {
            history = std::move(*store);
        }
        wf::DictationRunFinisher::Collaborators parts;
        parts.historyStore = history.get();
        parts.discardedAudio = &discarded;
        // Not owned: the folder outlives every start.
        parts.pendingAudio = std::shared_ptr<wf::PendingAudioStore>(std::shared_ptr<void>(), &kept);
        finisher = std::make_shared<wf::DictationRunFinisher>(std::move(parts));
    }
};

void BM_RestoreRows(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    auto& kept = keptRecordings(count);
    const auto loaded = kept.loadAll();
    if (loaded.items.size() != static_cast<std::size_t>(count)) {
        state.SkipWithError("the recordings were not kept");
        return;
    }
    double totalUs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto start = std::make_unique<Start>(kept);
        auto listing = loaded;
        state.ResumeTiming();
        const auto began = std::chrono::steady_clock::now();
        const auto restored = start->finisher->restoreKeptAudio(std::move(listing), 30, {});
        totalUs +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count();
        benchmark::DoNotOptimize(restored.rows);
        state.PauseTiming();
        start->history->flush(std::chrono::seconds(60));
        start.reset();
        state.ResumeTiming();
    }
    state.counters["perRowUs"] = totalUs / static_cast<double>(state.iterations()) / count;
}
BENCHMARK(BM_RestoreRows)->Arg(200)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
