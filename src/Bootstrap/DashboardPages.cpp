#include "Bootstrap/DashboardPages.h"

#include "Foundation/Paths.h"
#include "History/HistoryStore.h"
#include "Layer3/HelperBootDurationStore.h"
#include "Supervision/STTHealthMonitor.h"
#include "Supervision/SmoothingHealthMonitor.h"
#include "UI/Dashboard/DashboardTexts.h"
#include "UI/Dashboard/StartPageView.h"
#include "UI/Dashboard/TechnikPageView.h"
#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/MainViewModel.h"

namespace wf::DashboardPages {

namespace {

// Selects the settings page scrolled to `anchor`.
std::function<void()> openSettings(MainViewModel& viewModel, const QString& anchor) {
    return [&viewModel, anchor] {
        viewModel.setSelection(AppSection::settings);
        viewModel.settingsScrollTarget().request(anchor);
    };
}

QWidget* buildStartPage(MainViewModel& viewModel, QWidget* parent, UserDefaults& defaults,
                        const HistoryListFactory& historyList) {
    const MainViewServices& services = viewModel.services();
    if (!services.appSettings) {
        return nullptr;
    }
    StartPageView::Inputs inputs;
    inputs.appSettings = services.appSettings;
    inputs.stats = services.stats;
    inputs.historyStore = services.historyStore;
    inputs.hotkeyLiveState = services.hotkeyLiveState;
    inputs.sttHealth = services.sttHealthMonitor ? &services.sttHealthMonitor->channel() : nullptr;
    inputs.smoothingHealth =
        services.smoothingHealthMonitor ? &services.smoothingHealthMonitor->channel() : nullptr;
    inputs.engineEnvironment.sttHealthOwner = services.sttHealthMonitor;
    inputs.engineEnvironment.smoothingHealthOwner = services.smoothingHealthMonitor;
    inputs.llamaServerMemoryProbe = services.llamaServerMemoryProbe;
    inputs.engineEnvironment.qwenModelPath = EngineStatusTexts::qwenModelPath(Paths::appSupport());
    inputs.engineEnvironment.lastHelperBootDurationSec = [&defaults] {
        return HelperBootDurationStore::lastDurationSec(defaults);
    };
    inputs.hotkey = viewModel.hotkey();
    inputs.onOpenSTTSettings = openSettings(viewModel, QStringLiteral("stt-backend"));
    inputs.onOpenSmoothingSettings = openSettings(viewModel, QStringLiteral("layer3-backend"));
    inputs.onOpenHotkeySettings = openSettings(viewModel, QStringLiteral("hotkey"));
    inputs.onOpenEgressSettings = openSettings(viewModel, QStringLiteral("egress-api"));
    if (historyList) {
        inputs.historySlot = [&viewModel, historyList](QWidget* slotParent) {
            return historyList(viewModel, slotParent);
        };
    }
    auto* page = new StartPageView(std::move(inputs), parent);
    QObject::connect(&viewModel, &MainViewModel::hotkeyChanged, page,
                     [page, &viewModel] { page->setHotkey(viewModel.hotkey()); });
    return page;
}

QWidget* buildTechnikPage(MainViewModel& viewModel, QWidget* parent) {
    const MainViewServices& services = viewModel.services();
    if (!services.appSettings) {
        return nullptr;
    }
    TechnikPageView::Inputs inputs;
    inputs.appSettings = services.appSettings;
    inputs.historyStore = services.historyStore;
    inputs.modelInventoryStore = services.modelInventoryStore;
    inputs.llmModelDownload = services.llmModelDownload;
    inputs.gemma4ModelDownload = services.gemma4ModelDownload;
    inputs.llamaServerMemoryProbe = services.llamaServerMemoryProbe;
    inputs.historyStorePath = HistoryStore::defaultFile();
    return new TechnikPageView(std::move(inputs), parent);
}

} // namespace

void install(MainView& view, UserDefaults& defaults, HistoryListFactory historyList) {
    view.setPageFactory(AppSection::home, [&defaults, historyList = std::move(historyList)](
                                              MainViewModel& viewModel, QWidget* parent) {
        return buildStartPage(viewModel, parent, defaults, historyList);
    });
    view.setPageFactory(AppSection::technik, &buildTechnikPage);
}

} // namespace wf::DashboardPages
