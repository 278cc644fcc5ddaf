// The history list's recomputation over a large history: the search opens
// each record's texts until one matches, the toggles read plain fields, and
// the day groups sort and label what is left. The list copies the records'
// fields on the GUI thread (BM_ListSnapshot) and computes on its worker
// (BM_ComputeListPage, the texts searched by the store beforehand);
// BM_FilterAndGroupPage is the same work done on the records themselves, as
// the GUI thread once did after every settled keystroke.
#include "History/HistoryComputations.h"
#include "History/HistoryCrypto.h"
#include "History/HistoryCryptoProvider.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int entryCount = 10000;

// The first `count` of 10,000 records, newest first.
wf::HistoryComputations::Entries records(std::int64_t count) {
    static const wf::HistoryComputations::Entries entries = [] {
        wf::HistoryFieldKey key{};
        key.fill(7);
        wf::HistoryCryptoProvider::install(wf::HistoryCrypto(key));
        wf::HistoryComputations::Entries list;
        const QDateTime newest(QDate(2026, 5, 20), QTime(18, 0), QTimeZone("Europe/Berlin"));
        const QString apps[] = {QStringLiteral("org.mail"), QStringLiteral("org.editor"),
                                QStringLiteral("org.chat")};
        for (int i = 0; i < entryCount; ++i) {
            wf::HistoryEntryInit init;
            init.timestamp = newest.addSecs(-1800LL * i); // about 48 a day, over 200 days
            init.rawText =
                QStringLiteral("Diktat Nummer %1 über das Wetter in Köln und die Müllabfuhr").arg(i);
            init.processedText = init.rawText;
            init.targetAppBundleID = apps[i % 3];
            init.targetAppName = apps[i % 3].mid(4);
            init.isFavorite = i % 7 == 0;
            init.rating = i % 5 == 0 ? std::optional<std::int64_t>(1) : std::nullopt;
            list.push_back(std::make_shared<wf::HistoryEntry>(init));
        }
        return list;
    }();
    return {entries.begin(), entries.begin() + count};
}

const wf::HistoryCalendar calendar{QTimeZone("Europe/Berlin"),
                                   QDateTime(QDate(2026, 5, 20), QTime(20, 0), QTimeZone("Europe/Berlin"))};

// Search (a phrase most records miss, so every text is opened), toggles, and
// the first page of 100 grouped by day.
void BM_FilterAndGroupPage(benchmark::State& state) {
    const auto entries = records(state.range(0));
    for (auto _ : state) {
        auto filtered = wf::HistoryComputations::applyToggleFilters(
            wf::HistoryComputations::filter(entries, QStringLiteral("nummer 99"),
                                            wf::HistoryComputations::allApps),
            {.favoritesOnly = false,
             .l2Only = false,
             .thumbsUpOnly = false,
             .thumbsDownOnly = false,
             .l3InjectedOnly = false});
        if (filtered.size() > 100) {
            filtered.resize(100);
        }
        benchmark::DoNotOptimize(wf::HistoryComputations::limitedGroups(filtered, std::nullopt, calendar));
    }
}
BENCHMARK(BM_FilterAndGroupPage)->Arg(5000)->Arg(entryCount)->Unit(benchmark::kMillisecond);

// The GUI thread's share of a recomputation: the copy of every record's fields.
void BM_ListSnapshot(benchmark::State& state) {
    const auto entries = records(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(wf::HistoryComputations::snapshot(entries));
    }
}
BENCHMARK(BM_ListSnapshot)->Arg(5000)->Arg(entryCount)->Unit(benchmark::kMillisecond);

// The worker's share once the store has answered which records' texts match
// (BM_SearchWithHistoryList times the whole search): the search of
// BM_FilterAndGroupPage and the first page of 100 grouped by day, over the copy.
void BM_ComputeListPage(benchmark::State& state) {
    const auto entries = records(state.range(0));
    const auto fields = wf::HistoryComputations::snapshot(entries);
    wf::HistoryComputations::ListQuery query;
    query.search = QStringLiteral("nummer 99");
    query.selectedApp = wf::HistoryComputations::allApps;
    query.groupedCount = 100;
    query.calendar = calendar;
    const auto matches = wf::HistoryComputations::textMatches(entries, query.search);
    for (auto _ : state) {
        benchmark::DoNotOptimize(wf::HistoryComputations::computeList(fields, query, matches));
    }
}
BENCHMARK(BM_ComputeListPage)->Arg(5000)->Arg(entryCount)->Unit(benchmark::kMillisecond);

// No search: the toggles and the grouping of every record (all pages loaded).
void BM_ToggleAndGroupAll(benchmark::State& state) {
    const auto entries = records(entryCount);
    for (auto _ : state) {
        const auto filtered = wf::HistoryComputations::applyToggleFilters(
            wf::HistoryComputations::filter(entries, QString(), QStringLiteral("org.mail")),
            {.favoritesOnly = true,
             .l2Only = false,
             .thumbsUpOnly = false,
             .thumbsDownOnly = false,
             .l3InjectedOnly = false});
        benchmark::DoNotOptimize(wf::HistoryComputations::limitedGroups(entries, std::nullopt, calendar));
        benchmark::DoNotOptimize(filtered);
    }
}
BENCHMARK(BM_ToggleAndGroupAll)->Unit(benchmark::kMillisecond);

void BM_AppChoices(benchmark::State& state) {
    const auto entries = records(entryCount);
    for (auto _ : state) {
        benchmark::DoNotOptimize(wf::HistoryComputations::availableApps(entries, QStringLiteral("de_DE")));
    }
}
BENCHMARK(BM_AppChoices)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
