/*
 * Builds the start page and the technical page on demand. install() gives the main view one
 * factory per page; when called, a factory turns the captured inputs into a page model and puts a
 * view on top of it. Missing settings make it return null, while other missing sources are passed
 * on as null or left unset. Each model ends up as a child of its page, so deleting the page
 * deletes both.
 */
#include "Bootstrap/DashboardPages.h"

#include "Bootstrap/PageSettingHandles.h"
#include "Foundation/Paths.h"
#include "History/HistoryRecordsPort.h"
#include "History/HistoryStore.h"
#include "Layer3/HelperBootDurationStore.h"
#include "Models/ModelInventoryReads.h"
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
    // The view model is captured by reference and the anchor by value, so the callback may outlive
    // the string passed in but not the view model.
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
    StartPageModel::Inputs inputs = startPageHandles(*in.settings);
    inputs.stats = in.stats;
    if (in.history != nullptr) {
        inputs.history = historyRecordsPort(*in.history);
    }
    inputs.heldKeys = in.hotkeyLiveState;
    // Only the value at build time; the hotkeyChanged connection below passes later changes on to
    // the model.
    inputs.hotkey = viewModel.hotkey();
    inputs.onOpenSTTSettings = openSettings(viewModel, QStringLiteral("stt-backend"));
    inputs.onOpenSmoothingSettings = openSettings(viewModel, QStringLiteral("layer3-backend"));
    inputs.onOpenHotkeySettings = openSettings(viewModel, QStringLiteral("hotkey"));
    inputs.onOpenEgressSettings = openSettings(viewModel, QStringLiteral("egress-api"));
    EngineStatusCardModel::Inputs& engine = inputs.engine;
    // channel() may only be called on an existing monitor, so a missing one becomes a null channel
    // here.
    engine.sttHealth = in.sttHealth != nullptr ? &in.sttHealth->channel() : nullptr;
    engine.smoothingHealth = in.smoothingHealth != nullptr ? &in.smoothingHealth->channel() : nullptr;
    engine.probe = in.llamaServerMemoryProbe;
    engine.scheduler = in.scheduler;
    engine.environment.sttHealthOwner = in.sttHealth;
    engine.environment.smoothingHealthOwner = in.smoothingHealth;
    engine.environment.qwenModelPath = EngineStatusTexts::qwenModelPath(Paths::appSupport());
    // Asks the store on each call instead of fixing a value now, so a duration stored after the
    // page was built is seen too.
    engine.environment.lastHelperBootDurationSec = [&defaults] {
        return HelperBootDurationStore::lastDurationSec(defaults);
    };
    auto* model = new StartPageModel(std::move(inputs));
    // The model is the connection's context object: Qt drops the connection when the model is
    // destroyed, so the captured pointer cannot dangle.
    QObject::connect(&viewModel, &MainViewModel::hotkeyChanged, model,
                     [model, &viewModel] { model->setHotkey(viewModel.hotkey()); });
    // Stays empty without a list factory; a lambda around an empty factory would throw
    // std::bad_function_call once the page called it.
    StartPageView::HistorySlot slot;
    if (historyList) {
        slot = [&viewModel, historyList](QWidget* slotParent) { return historyList(viewModel, slotParent); };
    }
    auto* page = new StartPageView(*model, slot, parent);
    // The page's widgets go first, then the model they show.
    model->setParent(page);
    return page;
}

QWidget* buildTechnikPage(QWidget* parent, const Inputs& in) {
    if (in.settings == nullptr) {
        return nullptr;
    }
    TechnikPageModel::Inputs inputs = technikPageHandles(*in.settings);
    if (in.history != nullptr) {
        inputs.history = historyRecordsPort(*in.history);
    }
    if (in.modelInventory != nullptr) {
        inputs.inventory = modelInventoryReads(*in.modelInventory);
    }
    inputs.qwenDownload = in.qwenDownload;
    inputs.gemma4Download = in.gemma4Download;
    inputs.probe = in.llamaServerMemoryProbe;
    inputs.historyStorePath = HistoryStore::defaultFile();
    inputs.scheduler = in.scheduler;
    auto* model = new TechnikPageModel(std::move(inputs));
    auto* page = new TechnikPageView(*model, parent);
    // As on the start page, the model is parented only once the view exists, which puts it behind
    // the widgets made in the view's constructor.
    model->setParent(page);
    return page;
}

} // namespace

void install(MainView& view, UserDefaults& defaults, Inputs inputs, HistoryListFactory historyList) {
    // The inputs are copied here because the second factory still needs them: a move would empty
    // the scheduler pointer and leave the technical page without it. The captured `defaults`
    // refers to the caller's object and so stays valid after this function returns.
    view.setPageFactory(AppSection::home, [&defaults, inputs, historyList = std::move(historyList)](
                                              MainViewModel& viewModel, QWidget* parent) {
        return buildStartPage(viewModel, parent, defaults, inputs, historyList);
    });
    // This is the last use of the inputs, so they can be moved; both factories then share one
    // scheduler.
    view.setPageFactory(AppSection::technik,
                        [inputs = std::move(inputs)](MainViewModel& /*viewModel*/, QWidget* parent) {
                            return buildTechnikPage(parent, inputs);
                        });
}

} // namespace wf::DashboardPages
