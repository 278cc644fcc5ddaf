#include "Bootstrap/HistoryPageAssembly.h"

#include "UI/Components/EngineFeedback.h"
#include "UI/History/HistoryLayerStackModel.h"
#include "UI/History/HistoryPageView.h"
#include "UI/History/HistoryRowDepth.h"
#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/MainViewModel.h"

#include <QPointer>

namespace wf {

namespace {

HistoryViewServices servicesOf(const MainViewModel& viewModel) {
    const MainViewServices& services = viewModel.services();
    HistoryViewServices out;
    out.historyStore = services.historyStore;
    out.discardedAudio = services.discardedAudio;
    out.engineFeedback = services.engineFeedback;
    out.lexiconStore = services.lexiconStore;
    out.hotkey = viewModel.hotkey();
    return out;
}

} // namespace

namespace HistoryPageAssembly {

void registerPages(MainView& view, UserDefaults& defaults) {
    // One set of row view settings for the process, owned by the window.
    HistoryRowDepthServices depth;
    depth.layerSettings = new HistoryLayerViewSettings(defaults, &view);
    view.setPageFactory(AppSection::history, [depth](MainViewModel& viewModel, QWidget* parent) -> QWidget* {
        HistoryViewServices services = servicesOf(viewModel);
        if (services.historyStore == nullptr) {
            return new QWidget(parent);
        }
        services.decorateRow = [depth](HistoryRow& row) { installHistoryRowDepth(row, depth); };
        return new HistoryPageView(std::move(services), parent);
    });
}

QWidget* makeStartPageList(MainViewModel& viewModel, QWidget* parent) {
    HistoryViewServices services = servicesOf(viewModel);
    if (services.historyStore == nullptr) {
        return new QWidget(parent);
    }
    QPointer<MainViewModel> model(&viewModel);
    return makeStartPageHistoryList(
        std::move(services),
        [model] {
            if (model) {
                model->setSelection(AppSection::history);
            }
        },
        parent);
}

} // namespace HistoryPageAssembly

} // namespace wf
