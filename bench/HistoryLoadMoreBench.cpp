// "Weitere 100 laden" on the history page over a history of 3,382 / 10,000
// records: the GUI thread's time from the click until the next 100 rows are
// laid out and the visible part of the page is drawn again. The list's
// recomputation on its worker runs untimed; its answer, applied on the GUI
// thread, is timed. The time is the GUI thread's own CPU time (the machine
// may be shared); "wall_ms" is the same stretch on the clock. Each iteration
// is one more click on the same page, ten clicks in all (100 to 1,100 rows);
// "last_click_ms" is the tenth, with the most rows already on the page.
#include "History/HistoryRecordsPort.h"
#include "HistoryBenchStore.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/History/HistoryLayerStackModel.h"
#include "UI/History/HistoryListModel.h"
#include "UI/History/HistoryPageModel.h"
#include "UI/History/HistoryPageView.h"
#include "UI/History/HistoryRowDepth.h"
#include "UI/History/HistoryRowDepthModel.h"

#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>

namespace {

using wf::bench::loadedHistory;
using Defaults = wf::bench::MemoryHistoryDefaults;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// "Weitere 100 laden · 100 von 3.382 angezeigt" (not "Weitere Filter anzeigen").
QPushButton* loadMoreButton(QWidget& page) {
    static const QRegularExpression loadMore(QStringLiteral("^Weitere \\d+ laden"));
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (loadMore.match(button->text()).hasMatch()) {
            return button;
        }
    }
    return nullptr;
}

void BM_LoadMoreRows(benchmark::State& state) {
    Defaults defaults;
    auto store = loadedHistory(state, defaults);
    if (!store) {
        return;
    }
    QTemporaryDir settingsDir;
    wf::JSONFileUserDefaults userDefaults(settingsDir.filePath(QStringLiteral("defaults.json")));
    wf::HistoryLayerViewSettings layerSettings(userDefaults);
    wf::HistoryRowDepthInputs depth;
    depth.layerSettings = &layerSettings;
    depth.records = wf::historyRecordsPort(*store);
    depth.correction.defaults = &userDefaults;

    std::vector<wf::MainThread::Task> background;
    std::vector<wf::MainThread::Task> main;
    wf::HistoryPageInputs services;
    services.records = wf::historyRecordsPort(*store);
    services.listWorkers = {
        [&background](wf::MainThread::Task task) { background.push_back(std::move(task)); },
        [&main](wf::MainThread::Task task) { main.push_back(std::move(task)); }};
    wf::HistoryRow::Services rows{.ticker = nullptr, .decorate = [depth](wf::HistoryRow& row) {
                                      wf::installHistoryRowDepth(
                                          row, new wf::HistoryRowDepthModel(row.model(), depth));
                                  }};
    wf::HistoryPageModel model(services);
    wf::HistoryPageView page(model, rows);
    page.resize(1100, 800);
    page.show();
    const auto settleWorker = [&] {
        for (auto& task : std::exchange(background, {})) {
            task();
        }
    };
    const auto settleGui = [&] {
        for (auto& task : std::exchange(main, {})) {
            task();
        }
        QApplication::processEvents();
        page.viewport()->repaint();
    };
    for (int i = 0; i < 5 && (!background.empty() || !main.empty() || loadMoreButton(page) == nullptr); ++i) {
        settleWorker();
        settleGui();
    }
    QPushButton* button = loadMoreButton(page);
    if (button == nullptr) {
        state.SkipWithError("no load-more button");
        return;
    }
    double last = 0;
    double wall = 0;
    for (auto _ : state) {
        const auto wallStart = std::chrono::steady_clock::now();
        const double start = threadSeconds();
        button->click();
        const double afterClick = threadSeconds();
        settleWorker();
        const double afterWorker = threadSeconds();
        settleGui();
        const double gui = (afterClick - start) + (threadSeconds() - afterWorker);
        state.SetIterationTime(gui);
        last = gui;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    state.counters["last_click_ms"] = last * 1000;
    state.counters["wall_ms"] = benchmark::Counter(wall * 1000, benchmark::Counter::kAvgIterations);
    state.counters["rows"] = static_cast<double>(page.findChildren<wf::HistoryRow*>().size());
}
BENCHMARK(BM_LoadMoreRows)
    ->Arg(3382)
    ->Arg(10000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
