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

QWidget* buildStartPage(MainViewModel& viewModel, QWidget* parent, UserDefaults& defaults, const Inputs& in,
                        const HistoryListFactory& historyList) {
    if (in.settings == nullptr) {
        return nullptr;
    }
    StartPageView::Inputs inputs;
    inputs.appSettings = in.settings;
    inputs.stats = in.stats;
    inputs.historyStore = in.history;
    inputs.hotkeyLiveState = in.hotkeyLiveState;
    inputs.sttHealth = in.sttHealth != nullptr ? &in.sttHealth->channel() : nullptr;
    inputs.smoothingHealth = in.smoothingHealth != nullptr ? &in.smoothingHealth->channel() : nullptr;
    inputs.engineEnvironment.sttHealthOwner = in.sttHealth;
    inputs.engineEnvironment.smoothingHealthOwner = in.smoothingHealth;
    inputs.llamaServerMemoryProbe = in.llamaServerMemoryProbe;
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

QWidget* buildTechnikPage(QWidget* parent, const Inputs& in) {
    if (in.settings == nullptr) {
        return nullptr;
    }
    TechnikPageView::Inputs inputs;
    inputs.appSettings = in.settings;
    inputs.historyStore = in.history;
    inputs.modelInventoryStore = in.modelInventory;
    inputs.llmModelDownload = in.qwenDownload;
    inputs.gemma4ModelDownload = in.gemma4Download;
    inputs.llamaServerMemoryProbe = in.llamaServerMemoryProbe;
    inputs.historyStorePath = HistoryStore::defaultFile();
    return new TechnikPageView(std::move(inputs), parent);
}

} // namespace

void install(MainView& view, UserDefaults& defaults, Inputs inputs, HistoryListFactory historyList) {
    view.setPageFactory(AppSection::home, [&defaults, inputs, historyList = std::move(historyList)](
                                              MainViewModel& viewModel, QWidget* parent) {
        return buildStartPage(viewModel, parent, defaults, inputs, historyList);
    });
    view.setPageFactory(AppSection::technik, [inputs](MainViewModel& /*viewModel*/, QWidget* parent) {
        return buildTechnikPage(parent, inputs);
    });
}

} // namespace wf::DashboardPages
