#include "Bootstrap/HistoryPageAssembly.h"

#include "Foundation/Scheduler.h"
#include "History/HistoryRecordsPort.h"
#include "History/HistoryStore.h"
#include "History/LexiconSnapshotStore.h"
#include "Lexicon/LexiconLibrariesPort.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/History/CorrectionSheetModel.h"
#include "UI/History/ForensicFooterModel.h"
#include "UI/History/HistoryLayerStackModel.h"
#include "UI/History/HistoryPageView.h"
#include "UI/History/HistoryPanels.h"
#include "UI/History/HistoryRowDepth.h"
#include "UI/History/HistoryRowParts.h"
#include "UI/History/LexiconNudgeHooks.h"
#include "UI/Lexicon/HistoryAliasMiningRecords.h"
#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/MainViewModel.h"

#include <QPointer>

namespace wf {

namespace {

HistoryPageInputs pageInputsOf(const MainViewModel& viewModel, const HistoryPageAssembly::Inputs& in) {
    HistoryPageInputs out;
    out.records = historyRecordsPort(*in.history);
    out.discardedAudio = in.discardedAudio;
    out.engineFeedback = in.engineFeedback;
    out.emptyHint = viewModel.hotkey().onelineHint;
    out.scheduler = in.scheduler;
    return out;
}

// The rows of a list: `ticker` keeps their relative time; each row's opened
// body gets a model of its record, saving through the history store.
HistoryRow::Services rowsOf(RelativeTimeTicker* ticker, HistoryRowDepthInputs depth,
                            const HistoryPageAssembly::Inputs& in) {
    depth.records = historyRecordsPort(*in.history);
    return {.ticker = ticker, .decorate = [depth = std::move(depth)](HistoryRow& row) {
                installHistoryRowDepth(row, new HistoryRowDepthModel(row.model(), depth));
            }};
}

// The correction sheet's lexicon offer: mined on the alias worker, accepted
// into the lexicon store, one dismissal counter for the process.
void addLexiconNudge(HistoryRowDepthInputs& depth, const HistoryPageAssembly::Inputs& in,
                     LexiconNudgeSession& session) {
    LexiconNudgeSources sources;
    if (in.lexicon != nullptr) {
        sources.lexicon = lexiconLibrariesPort(*in.lexicon);
    }
    sources.historyEntries = historyEntriesWhileAlive(in.history);
    sources.feedback = in.engineFeedback;
    sources.worker = in.aliasWorker;
    sources.decisions = in.aliasDecisions;
    sources.openRecords = &HistoryAliasMiningRecords::open;
    depth.correction.lexiconNudge = LexiconNudgeHooks::make(std::move(sources));
    depth.correction.nudgeSession = &session;
}

// A list that owns `model`: the model goes after the list's widgets.
QWidget* owning(QWidget* list, std::unique_ptr<HistoryPageModel> model) {
    model.release()->setParent(list);
    return list;
}

} // namespace

namespace HistoryPageAssembly {

DashboardPages::HistoryListFactory registerPages(MainView& view, UserDefaults& defaults, Inputs inputs) {
    // One set of row view settings for the process, owned by the window.
    // No production comparison model runs here: `fmIsReady` stays unset, so
    // rows show stored comparisons but offer none.
    HistoryRowDepthInputs depth;
    depth.layerSettings = new HistoryLayerViewSettings(defaults, &view);
    auto ratingSession = std::make_shared<RatingAutoOpenSession>();
    depth.correction.rating = ratingSession.get();
    depth.correction.defaults = &defaults;
    // One clock for the relative times of both lists' rows, ticking while
    // one of them is on screen.
    auto* ticker = new RelativeTimeTicker(&view);
    depth.scheduler = inputs.scheduler ? inputs.scheduler : std::make_shared<QtScheduler>();
    // Read afresh from the snapshot file at each use.
    depth.lexiconSnapshot = lexiconSnapshotsIn(LexiconSnapshotStore::defaultFile());
    // Only the history page offers the lexicon nudge; one dismissal counter
    // for the process.
    auto nudgeSession = std::make_shared<LexiconNudgeSession>();
    view.setPageFactory(AppSection::history,
                        [depth, ratingSession, nudgeSession, inputs, ticker](MainViewModel& viewModel,
                                                                             QWidget* parent) -> QWidget* {
                            if (inputs.history == nullptr) {
                                return new QWidget(parent);
                            }
                            HistoryRowDepthInputs rowDepth = depth;
                            addLexiconNudge(rowDepth, inputs, *nudgeSession);
                            HistoryPageInputs pageInputs = pageInputsOf(viewModel, inputs);
                            // The export asks for its save location over the main window.
                            pageInputs.picker = std::make_shared<DialogExportFilePicker>(parent);
                            auto model = std::make_unique<HistoryPageModel>(pageInputs);
                            auto* page = new HistoryPageView(
                                *model, rowsOf(ticker, std::move(rowDepth), inputs), parent);
                            return owning(page, std::move(model));
                        });
    return [depth, ratingSession, inputs = std::move(inputs), ticker](MainViewModel& viewModel,
                                                                      QWidget* parent) -> QWidget* {
        if (inputs.history == nullptr) {
            return new QWidget(parent);
        }
        QPointer<MainViewModel> selection(&viewModel);
        auto model = std::make_unique<HistoryPageModel>(pageInputsOf(viewModel, inputs), [selection] {
            if (selection) {
                selection->setSelection(AppSection::history);
            }
        });
        QWidget* list = makeStartPageHistoryList(*model, rowsOf(ticker, depth, inputs), parent);
        return owning(list, std::move(model));
    };
}

} // namespace HistoryPageAssembly

} // namespace wf
