// The shell and UI feature of the composition root: what it builds and how
// it is wired.
#include "Bootstrap/ShellAssembly.h"

#include "Bootstrap/AppBootstrap.h"
#include "Bootstrap/AppDelegate.h"
#include "Bootstrap/PageSettingHandles.h"
#include "Bootstrap/TaskbarActivationPolicy.h"
#include "Desktop/SwayNoFocusRules.h"
#include "Dictation/ResultFallbackBus.h"
#include "Foundation/Paths.h"
#include "History/HistoryStore.h"
#include "Layer3/LlamaMemoryPriority.h"
#include "Layer3/LlamaServerBackend.h"
#include "Lexicon/LexiconLibrariesPort.h"
#include "Models/LLMModelDownloadController.h"
#include "Models/ModelInventoryStore.h"
#include "Settings/AppSettings.h"
#include "Settings/Setting.h"
#include "Supervision/Layer3Requirements.h"
#include "Transcription/AppleSpeechAvailability.h"
#include "Transcription/AppleSpeechStreamingEngine.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/MainWindow/MainSheetHost.h"
#include "UI/Menu/QuickSettingsAvailability.h"
#include "UI/Menu/QuickSettingsView.h"
#include "UI/Menu/TrayIcons.h"
#include "UI/Menu/TrayStatusLines.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <unistd.h>

namespace wf {

// Only the scene exists from here on. The other objects come from buildStatus, buildWindows and
// wire, called in that order; until then the accessors that return references to them, such as
// trayModel() or ramTicker(), would dereference a null pointer.
ShellAssembly::ShellAssembly(Input input)
    : in_(std::move(input))
    , scene_(std::make_unique<AppSceneModel>()) {}

// Members go in reverse order of declaration: the quick settings' availability, then the tray, the
// window, the presenter and the view model, with the tray model and the scene near the end. Moving
// a member in the header changes this order. Defined here because the header only forward-declares
// QuickSettingsAvailability, which a unique_ptr must see whole to delete it.
ShellAssembly::~ShellAssembly() = default;

// Must run before buildWindows, which hands hotkeyLiveState_ to the pages and looks at
// taskbarIconReflector_ to decide about the window icon.
void ShellAssembly::buildStatus() {
    hotkeyLiveState_ = std::make_unique<HotkeyLiveState>();
    trayModel_ = std::make_unique<TrayModel>();
    taskbarIconReflector_ = TrayIcons::makeTaskbarIconReflector();
    // Borrowed: ownership stays with this class, and the pointer is null when no reflector was
    // made.
    trayModel_->taskbarReflector = taskbarIconReflector_.get();
    trayStateBridge_ = std::make_shared<TrayStateBridge>(*trayModel_);
}

// Takes the pages by value, adds what the shell owns, keeps a copy and then moves each part into
// its page. The order matters: a part must not be read from the parameter once it has been moved
// out.
void ShellAssembly::buildWindows(Pages pages, UserDefaults& defaults) {
    pages.settings.hotkeyLiveState = hotkeyLiveState_.get();
    pages.settings.relaunch = in_.relaunch;
    pages.dashboard.hotkeyLiveState = hotkeyLiveState_.get();
    pages.mainView.defaults = &defaults;
    pages.mainView.resultFallbacks = &in_.resultFallbackBus;
    // Copied after the shell's own pointers are filled in and before the first move, so pages()
    // returns the complete inputs.
    pages_ = pages;
    // Read before the settings inputs are moved below. Held as QPointers, so a controller that is
    // destroyed later reads as null instead of dangling.
    qwenDownload_ = pages.settings.downloads.qwen;
    gemma4Download_ = pages.settings.downloads.gemma4;
    // View model, presenter and window are built in this order because each is constructed with a
    // reference to the one before it.
    mainViewModel_ = std::make_unique<MainViewModel>(std::move(pages.mainView));
    mainWindowPresenter_ = std::make_unique<MainWindowPresenter>(*mainViewModel_);
    scene_->setPresenter(mainWindowPresenter_.get());
    mainWindowWidget_ = std::make_unique<MainWindow>(*mainWindowPresenter_, in_.engineFeedback);
    // The result sheet comes while the user works in another window: where
    // the desktop gives the keyboard to every window that maps (sway), it
    // is asked first not to give it to the sheet.
    mainWindowWidget_->sheetHost()->setUnfocusedWindowRule(SwayNoFocusRules::forThisProcess());
    MainView& view = *mainWindowWidget_->mainView();
    // The history pages are registered first: their result is an argument of install, so it has to
    // exist before install runs.
    DashboardPages::install(view, defaults, std::move(pages.dashboard),
                            HistoryPageAssembly::registerPages(view, defaults, std::move(pages.history)));
    // The presenter is declared before the window and therefore outlives it; the QPointer turns a
    // late call into a no-op.
    mainWindowPresenter_->setBringToFront([window = QPointer<MainWindow>(mainWindowWidget_.get())] {
        if (window) {
            window->bringToFront();
        }
    });
    in_.activationPolicy.setMainWindow(mainWindowWidget_.get());
    LexiconPageAssembly::registerPage(view, std::move(pages.lexicon));
    SettingsPageAssembly::registerPage(view, std::move(pages.settings));
    if (taskbarIconReflector_) {
        mainWindowWidget_->setWindowIcon(TrayIcons::loadBundled(QStringLiteral("AppIcon")));
    }

    // When false, tray_ stays null, so tray() returns null, and the first-launch sheets are not
    // installed. The window object and its pages exist all the same.
    if (in_.showWindows) {
        installFirstLaunchSheets(*mainWindowWidget_->sheetHost(), *mainWindowWidget_,
                                 std::move(pages.firstLaunch));
        tray_ = std::make_unique<TrayController>(*scene_, in_.quit, QuickSettingsView::factory(*scene_));
        if (!tray_->trayAvailable()) {
            // No tray host: the panel lives in the main window and the state
            // shows in its title.
            mainWindowWidget_->setTopPanel(tray_->makeEmbeddedPanel(mainWindowWidget_.get()));
            QPointer<MainWindow> window(mainWindowWidget_.get());
            // The window is the context object, so the connection ends with it as well as with the
            // tray.
            QObject::connect(tray_.get(), &TrayController::windowTitleSuggested, mainWindowWidget_.get(),
                             [window](const QString& title) {
                                 if (window) {
                                     window->setWindowTitle(title);
                                 }
                             });
        }
    }
}

// Needs buildStatus and buildWindows to have run. The refresh comes after the four wiring steps so
// that the providers are already in place for it, and the first-launch check comes last because it
// may open a sheet through the presenter.
void ShellAssembly::wire() {
    wirePanelActions();
    wireConnectivityStatus();
    wireLivePillToggle();
    wirePanelStatus();
    trayModel_->refresh();
    publishSceneModel();
    wireFirstLaunchOnboarding();
}

void ShellAssembly::wirePanelActions() {
    // The actions are stored in objects this class does not control the use of, so they hold a
    // QPointer and do nothing once the presenter is gone.
    QPointer<MainWindowPresenter> presenter(mainWindowPresenter_.get());
    auto showHome = [presenter] {
        if (presenter) {
            presenter->show(AppSection::home);
        }
    };
    trayModel_->onShowDashboard = showHome;
    trayModel_->onShowSettings = [presenter] {
        if (presenter) {
            presenter->show(AppSection::settings);
        }
    };
    trayModel_->onRelaunch = in_.relaunch;
    // The delegate is optional. Reopening the application does the same as the panel's dashboard
    // action: it shows the home section.
    if (in_.appDelegate != nullptr) {
        in_.appDelegate->onReopen = showHome;
    }
}

void ShellAssembly::wireConnectivityStatus() {
    QPointer<TrayModel> model(trayModel_.get());
    auto available = in_.liveEngineAvailable;
    const Setting<bool> apiEnabled(in_.settings, u"egressApi.enabled");
    const Setting<bool> liveEgressEnabled(in_.settings, u"liveStreaming.egressEnabled");
    // The transcript API's own line comes with its assembly. The settings
    // outlive the tray model and its providers.
    trayModel_->liveStreamStatusProvider = [apiEnabled, liveEgressEnabled, model,
                                            available]() -> std::optional<QString> {
        // Asked once per call and used for both the health flag and the text, so the two cannot
        // disagree. The provider therefore also updates the model, not only returns a line.
        const bool isAvailable = available();
        if (model) {
            model->setLiveStreamIsHealthy(isAvailable);
        }
        return TrayStatusLines::liveStream(apiEnabled.get(), liveEgressEnabled.get(), isAvailable);
    };
}

// The switch keeps no state of its own: the toggle writes the setting and the state provider reads
// it back. Whether the switch is shown depends on the engine being available, not on the setting.
void ShellAssembly::wireLivePillToggle() {
    const Setting<bool> pillEnabled(in_.settings, u"liveStreaming.pillEnabled");
    trayModel_->livePillVisibilityProvider = in_.liveEngineAvailable;
    trayModel_->livePillStateProvider = [pillEnabled] { return pillEnabled.get(); };
    trayModel_->onToggleLivePill = [pillEnabled](bool enabled) { pillEnabled.set(enabled); };
}

void ShellAssembly::wirePanelStatus() {
    QPointer<HistoryStore> history(&in_.history);
    trayModel_->statusTextProvider = [history] {
        if (history && !history->isLoaded()) {
            return QStringLiteral("lädt …"); // today's count needs the whole history
        }
        // Rebuilt on each call from the whole history, without a date filter here; the current
        // time goes along with the entries. If the store is gone the list stays empty and a line
        // is still returned.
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
    QPointer<TrayModel> model(trayModel_.get());
    ramTicker_ = std::make_unique<TrayRAMTicker>(std::chrono::seconds(3), [model] {
        if (model) {
            model->setRamUsageLine(ProcessMemoryProbe::currentPhysFootprintString());
        }
    });
    // Passes the panel's visibility straight on: true starts the ticker, false stops it. The
    // pointer is borrowed from ramTicker_.
    trayModel_->onPanelVisibilityChange = [ticker = ramTicker_.get()](bool visible) {
        ticker->setActive(visible);
    };
}

// Builds the availability from probes that are asked when needed, then hands the scene borrowed
// pointers and a factory. It reads the download pointers that buildWindows stored.
void ShellAssembly::publishSceneModel() {
    // Shared by the availability object and the existence probe, so the closures keep the engine
    // alive for as long as they exist.
    auto appleSpeechEngine = std::make_shared<AppleSpeechStreamingEngine>(QStringLiteral("de-DE"));
    auto appleSpeech = std::make_shared<AppleSpeechAvailability>(appleSpeechEngine);
    QuickSettingsAvailability::Probes probes;
    // A missing or destroyed controller counts as not installed.
    probes.qwenInstalled = [qwen = qwenDownload_] { return qwen && qwen->isInstalled(); };
    probes.gemma4Installed = [gemma4 = gemma4Download_] { return gemma4 && gemma4->isInstalled(); };
    probes.appleSpeechExists = [appleSpeechEngine] { return appleSpeechEngine->existsOnThisSystem(); };
    probes.appleSpeechProbedReady = [appleSpeech] { return appleSpeech->probedReady(); };
    probes.appleSpeechRefresh = [appleSpeech] { appleSpeech->refresh(); };
    quickSettingsAvailability_ = std::make_unique<QuickSettingsAvailability>(
        modelInventoryReads(in_.inventory), std::move(probes), quickSettingsEndpointHandles(in_.settings),
        LlamaMemoryPriority::physicalMemoryBytes());
    // Progress reports change nothing the quick settings show: only a model
    // that became installed or went away is told.
    for (const QPointer<LLMModelDownloadController>& download : {qwenDownload_, gemma4Download_}) {
        if (!download) {
            continue;
        }
        // The availability is the context object, so the raw pointer in the lambda is never used
        // after it is destroyed.
        QObject::connect(download.data(), &LLMModelDownloadController::stateChanged,
                         quickSettingsAvailability_.get(),
                         [download, availability = quickSettingsAvailability_.get(),
                          installed = download->isInstalled()]() mutable {
                             // The lambda remembers the last known state. Starting from false,
                             // reports during a download compare false with false and pass; the
                             // one that finds the model installed flips it to true and notifies
                             // once. A later removal flips it back and notifies again.
                             if (download && download->isInstalled() != installed) {
                                 installed = !installed;
                                 availability->notifySourcesChanged();
                             }
                         });
    }

    scene_->setTrayModel(trayModel_.get());
    // Makes a new model on each call. The references bind to the settings and the lexicon
    // themselves, not to this object, and both must outlive the scene.
    scene_->setQuickSettingsModels([&settings = in_.settings, &lexicon = in_.lexicon] {
        return std::make_unique<QuickSettingsModel>(quickSettingsHandles(settings),
                                                    lexiconLibrariesPort(lexicon));
    });
    scene_->setQuickSettingsAvailability(quickSettingsAvailability_.get());
}

// The callback may come later than this call, or not at all, hence the QPointer. It receives the
// engine that the sheet is opened for.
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
