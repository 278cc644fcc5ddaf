// The shell and UI feature of the composition root: what it builds and how
// it is wired.
#include "Bootstrap/ShellAssembly.h"

#include "Bootstrap/AppBootstrap.h"
#include "Bootstrap/AppDelegate.h"
#include "Bootstrap/DashboardPages.h"
#include "Bootstrap/FirstLaunchSheets.h"
#include "Bootstrap/HistoryPageAssembly.h"
#include "Bootstrap/LexiconPageAssembly.h"
#include "Bootstrap/SettingsPageAssembly.h"
#include "Bootstrap/TaskbarActivationPolicy.h"
#include "Dictation/ResultFallbackBus.h"
#include "Foundation/Paths.h"
#include "History/HistoryStore.h"
#include "Layer3/LlamaServerBackend.h"
#include "Lexicon/LexiconStore.h"
#include "Models/LLMModelDownloadController.h"
#include "Models/ModelInventoryStore.h"
#include "Settings/AppSettings.h"
#include "Supervision/Layer3Requirements.h"
#include "Transcription/AppleSpeechAvailability.h"
#include "Transcription/AppleSpeechStreamingEngine.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/Menu/AppSceneModel.h"
#include "UI/Menu/QuickSettingsAvailability.h"
#include "UI/Menu/QuickSettingsView.h"
#include "UI/Menu/TrayIcons.h"
#include "UI/Menu/TrayStatusLines.h"

#include <QFileInfo>
#include <QPointer>

#include <unistd.h>

namespace wf {

namespace {

std::uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0
               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
               : 0;
}

} // namespace

ShellAssembly::ShellAssembly(Input input)
    : in_(std::move(input)) {}

ShellAssembly::~ShellAssembly() = default;

void ShellAssembly::buildStatus() {
    hotkeyLiveState_ = std::make_unique<HotkeyLiveState>();
    menuBarModel_ = std::make_unique<TrayModel>();
    dockIconReflector_ = TrayIcons::makeTaskbarIconReflector();
    menuBarModel_->dockReflector = dockIconReflector_.get();
    menuBarStateBridge_ = std::make_shared<TrayStateBridge>(*menuBarModel_);
}

void ShellAssembly::setSettingsPagePorts(SettingsUpdatePort* updates,
                                         DiagnosticsExportPort diagnosticsExport) {
    settingsUpdates_ = updates;
    diagnosticsExport_ = std::move(diagnosticsExport);
}

void ShellAssembly::buildWindows(MainViewServices services, UserDefaults& defaults) {
    services.hotkeyLiveState = hotkeyLiveState_.get();
    SettingsPageAssembly::Inputs settingsPage{.settings = services.appSettings,
                                              .hotkeyLiveState = services.hotkeyLiveState,
                                              .keychain = services.keychain,
                                              .modelInventory = services.modelInventoryStore,
                                              .engineSwapper = services.engineSwapper,
                                              .qwenDownload = services.llmModelDownload,
                                              .gemma4Download = services.gemma4ModelDownload,
                                              .sttModelDownload = services.sttModelDownload,
                                              .smoothingHealth = services.smoothingHealthMonitor,
                                              .sttHealth = services.sttHealthMonitor,
                                              .llamaServerMemoryProbe = services.llamaServerMemoryProbe,
                                              .egressTokens = services.egressTokenStore,
                                              .egressEvents = services.egressEventHub,
                                              .egressServer = services.egressAPIServer,
                                              .relaunch = in_.relaunch,
                                              .updates = settingsUpdates_,
                                              .diagnosticsExport = diagnosticsExport_};
    qwenDownload_ = services.llmModelDownload;
    gemma4Download_ = services.gemma4ModelDownload;
    mainViewModel_ = std::make_unique<MainViewModel>(std::move(services));
    mainWindowPresenter_ = std::make_unique<MainWindowPresenter>(*mainViewModel_);
    AppSceneModel::shared().setPresenter(mainWindowPresenter_.get());
    mainWindowWidget_ = std::make_unique<MainWindow>(*mainWindowPresenter_, in_.engineFeedback,
                                                     in_.resultFallbackBus, defaults);
    DashboardPages::install(*mainWindowWidget_->mainView(), defaults,
                            HistoryPageAssembly::registerPages(*mainWindowWidget_->mainView(), defaults));
    mainWindowPresenter_->setBringToFront([window = QPointer<MainWindow>(mainWindowWidget_.get())] {
        if (window) {
            window->bringToFront();
        }
    });
    in_.activationPolicy.setMainWindow(mainWindowWidget_.get());
    LexiconPageAssembly::registerPage(*mainWindowWidget_->mainView());
    SettingsPageAssembly::registerPage(*mainWindowWidget_->mainView(), std::move(settingsPage));
    if (dockIconReflector_) {
        mainWindowWidget_->setWindowIcon(TrayIcons::loadBundled(QStringLiteral("AppIcon")));
    }

    if (in_.showWindows) {
        installFirstLaunchSheets(*mainWindowWidget_->sheetHost(), *mainWindowWidget_);
        tray_ = std::make_unique<TrayController>(AppSceneModel::shared(), in_.quit,
                                                 QuickSettingsView::factory(AppSceneModel::shared()));
        if (!tray_->trayAvailable()) {
            // No tray host: the panel lives in the main window and the state
            // shows in its title.
            mainWindowWidget_->setTopPanel(tray_->makeEmbeddedPanel(mainWindowWidget_.get()));
            QPointer<MainWindow> window(mainWindowWidget_.get());
            QObject::connect(tray_.get(), &TrayController::windowTitleSuggested, mainWindowWidget_.get(),
                             [window](const QString& title) {
                                 if (window) {
                                     window->setWindowTitle(title);
                                 }
                             });
        }
    }
}

void ShellAssembly::wire() {
    wirePanelActions();
    wireConnectivityStatus();
    wireLivePillToggle();
    wirePanelStatus();
    menuBarModel_->refresh();
    publishSceneModel();
    wireFirstLaunchOnboarding();
}

void ShellAssembly::wirePanelActions() {
    QPointer<MainWindowPresenter> presenter(mainWindowPresenter_.get());
    auto showHome = [presenter] {
        if (presenter) {
            presenter->show(AppSection::home);
        }
    };
    menuBarModel_->onShowDashboard = showHome;
    menuBarModel_->onShowSettings = [presenter] {
        if (presenter) {
            presenter->show(AppSection::settings);
        }
    };
    menuBarModel_->onRelaunch = in_.relaunch;
    if (in_.appDelegate != nullptr) {
        in_.appDelegate->onReopen = showHome;
    }
}

void ShellAssembly::wireConnectivityStatus() {
    QPointer<AppSettings> settings(&in_.settings);
    QPointer<TrayModel> model(menuBarModel_.get());
    auto available = in_.liveEngineAvailable;
    // The transcript API's own line comes with its assembly.
    menuBarModel_->liveStreamStatusProvider = [settings, model, available]() -> std::optional<QString> {
        if (!settings) {
            return std::nullopt;
        }
        const bool isAvailable = available();
        if (model) {
            model->setLiveStreamIsHealthy(isAvailable);
        }
        return TrayStatusLines::liveStream(settings->egressApi().enabled,
                                           settings->liveStreaming().egressEnabled, isAvailable);
    };
}

void ShellAssembly::wireLivePillToggle() {
    QPointer<AppSettings> settings(&in_.settings);
    menuBarModel_->livePillVisibilityProvider = in_.liveEngineAvailable;
    menuBarModel_->livePillStateProvider = [settings] {
        return settings ? settings->liveStreaming().pillEnabled : false;
    };
    menuBarModel_->onToggleLivePill = [settings](bool enabled) {
        if (settings) {
            LiveStreamingSettings liveSettings = settings->liveStreaming();
            liveSettings.pillEnabled = enabled;
            settings->setLiveStreaming(liveSettings);
        }
    };
}

void ShellAssembly::wirePanelStatus() {
    QPointer<HistoryStore> history(&in_.history);
    menuBarModel_->statusTextProvider = [history] {
        if (history && !history->isLoaded()) {
            return QStringLiteral("lädt …"); // today's count needs the whole history
        }
        std::vector<std::pair<QDateTime, QString>> entries;
        if (history) {
            // An entry that cannot be opened counts with an empty text.
            for (const auto& entry : history->entries()) {
                entries.emplace_back(entry->timestamp(), entry->processedText());
            }
        }
        return TrayStatusLines::today(entries, QDateTime::currentDateTime());
    };
    // The memory line, read every 3 s while the panel is open, never while it is closed.
    QPointer<TrayModel> model(menuBarModel_.get());
    ramTicker_ = std::make_unique<TrayRAMTicker>(std::chrono::seconds(3), [model] {
        if (model) {
            model->setRamUsageLine(ProcessMemoryProbe::currentPhysFootprintString());
        }
    });
    menuBarModel_->onPanelVisibilityChange = [ticker = ramTicker_.get()](bool visible) {
        ticker->setActive(visible);
    };
}

void ShellAssembly::publishSceneModel() {
    auto appleSpeechEngine = std::make_shared<AppleSpeechStreamingEngine>(QStringLiteral("de-DE"));
    auto appleSpeech = std::make_shared<AppleSpeechAvailability>(appleSpeechEngine);
    QuickSettingsAvailability::Probes probes;
    probes.qwenInstalled = [qwen = qwenDownload_] { return qwen && qwen->isInstalled(); };
    probes.gemma4Installed = [gemma4 = gemma4Download_] { return gemma4 && gemma4->isInstalled(); };
    probes.appleSpeechExists = [appleSpeechEngine] { return appleSpeechEngine->existsOnThisSystem(); };
    probes.appleSpeechProbedReady = [appleSpeech] { return appleSpeech->probedReady(); };
    probes.appleSpeechRefresh = [appleSpeech] { appleSpeech->refresh(); };
    quickSettingsAvailability_ = std::make_unique<QuickSettingsAvailability>(
        in_.inventory, std::move(probes), in_.settings, physicalMemoryBytes());
    // Progress reports change nothing the quick settings show: only a model
    // that became installed or went away is told.
    for (const QPointer<LLMModelDownloadController>& download : {qwenDownload_, gemma4Download_}) {
        if (!download) {
            continue;
        }
        QObject::connect(download.data(), &LLMModelDownloadController::stateChanged,
                         quickSettingsAvailability_.get(),
                         [download, availability = quickSettingsAvailability_.get(),
                          installed = download->isInstalled()]() mutable {
                             if (download && download->isInstalled() != installed) {
                                 installed = !installed;
                                 availability->notifySourcesChanged();
                             }
                         });
    }

    AppSceneModel& scene = AppSceneModel::shared();
    scene.setTrayModel(menuBarModel_.get());
    scene.setAppSettings(&in_.settings);
    scene.setLexiconStore(&in_.lexicon);
    scene.setQuickSettingsAvailability(quickSettingsAvailability_.get());
}

void ShellAssembly::wireFirstLaunchOnboarding() {
    QPointer<MainWindowPresenter> presenter(mainWindowPresenter_.get());
    AppBootstrap::maybeTriggerFirstLaunchParakeetDownload(in_.inventory, in_.settings.stt().backend,
                                                          [presenter](LocalSTTEngine engine) {
                                                              if (presenter) {
                                                                  presenter->triggerFirstLaunchSheet(engine);
                                                              }
                                                          });
}

} // namespace wf
