#pragma once

#include "Bootstrap/AccessibilityTrust.h"
#include "Bootstrap/AppBootstrap.h"
#include "Bootstrap/AppSettingsFileLogging.h"
#include "Bootstrap/AppSettingsHideDockIcon.h"
#include "Bootstrap/DictationAssembly.h"
#include "Bootstrap/DownloadsAssembly.h"
#include "Bootstrap/EditingShortcutMonitor.h"
#include "Bootstrap/EgressAssembly.h"
#include "Bootstrap/HistoryAssembly.h"
#include "Bootstrap/KeyringNotices.h"
#include "Bootstrap/Layer3Assembly.h"
#include "Bootstrap/Layer3BackendAssembly.h"
#include "Bootstrap/LlamaServerHelperAssembly.h"
#include "Bootstrap/MaintenanceAssembly.h"
#include "Bootstrap/QuitNotices.h"
#include "Bootstrap/SettingsMaintenancePorts.h"
#include "Bootstrap/ShellAssembly.h"
#include "Bootstrap/SpeechEngineAssembly.h"
#include "Bootstrap/SpeechHealthAssembly.h"
#include "Bootstrap/TaskbarActivationPolicy.h"
#include "Crypto/KeychainStore.h"
#include "Crypto/ObservedKeychain.h"
#include "Desktop/KeyEventSource.h"
#include "Desktop/PasteKeystroke.h"
#include "Dictation/DictationOrchestrator.h"
#include "Dictation/DictationQuit.h"
#include "Dictation/DiscardedAudioStore.h"
#include "Dictation/LiveStreamingSupervisor.h"
#include "Dictation/ResultFallbackBus.h"
#include "Foundation/Scheduler.h"
#include "History/HistoryStore.h"
#include "History/LexiconSnapshotStore.h"
#include "Hotkey/HotkeyConfig.h"
#include "Hotkey/HotkeyMonitor.h"
#include "Injection/TextInjector.h"
#include "Layer3/LLMSmoother.h"
#include "Lexicon/LexiconStore.h"
#include "Models/ModelInventoryStore.h"
#include "Settings/AppSettings.h"
#include "Storage/UserDefaults.h"
#include "Transcription/STTRuntimeStatusTracker.h"
#include "Transcription/SwitchableTranscriptionEngine.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/Overlay/RecordingOverlay.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QApplication;

namespace wf {

class AppDelegate;
class DictationResultPipeline;
class DictationStateMachine;

// What the composition root's boot takes from outside; the defaults are the
// system's. Tests replace the pieces that reach the desktop.
struct AppBootOptions {
    UserDefaults* defaults = nullptr;                             // default: the standard defaults file
    std::function<std::shared_ptr<KeychainStore>()> makeKeychain; // default: Secret Service
    std::function<std::shared_ptr<KeyEventSource>()> makeKeySource;
    std::function<std::shared_ptr<PasteKeystroke>()> makePasteKeystroke;
    DictationFeedbackOptions feedback; // the recorder's engine and the sounds
    // The trust handling's environment; default: the system's with the
    // root's relaunch and exit.
    std::function<AccessibilityTrust::Environment()> trustEnvironment;
    bool showWindows = true; // false: no tray icon, no window shown (tests)
    // Builds the local speech engine on the engine queue; default: the engine
    // factory over the model inventory.
    AppBootstrap::LocalEngineBuilder buildLocalEngine;
    // A new downloader per speech-model download; default: the Parakeet and
    // Whisper downloaders over the model hub.
    STTModelDownloadController::CoordinatorFactory speechModelDownloads;
};

// The composition root: builds, wires and owns every long-lived object of the
// application for the life of the process. `boot` runs once on the main
// thread and logs boot phases 2 to 13; `run` (phase 14) secures input access
// and the hotkey after launch. Main thread.
class AppDependencies final : public std::enable_shared_from_this<AppDependencies> {
public:
    using BootOptions = AppBootOptions;

    static constexpr const char* language = "de";
    static constexpr auto presentationDelay = std::chrono::milliseconds(150);
    // "Wortfunk v4 ready — halte rechte Alt zum Diktieren. Tray-Symbol + Taskleiste. Dashboard via
    // Taskleisten-Klick oder Tray-Symbol.", with the configured chord. Where the
    // hotkey is heard in X11 windows only, or not at all, it says so instead.
    static QString readyMessage(const HotkeyConfig& chord, KeyboardAccess access = KeyboardAccess::full);

    // Builds and wires everything (phases 2 to 13), then installs the
    // dictation orchestrator. Never fails.
    static std::shared_ptr<AppDependencies> boot(AppDelegate* appDelegate, BootOptions options = {});
    ~AppDependencies();

    // After launch: phase 14, trust and the hotkey, emergency exit, editing
    // shortcuts, the ready line and the deferred window presentation.
    void run();
    // The application's main menu, one turn after run().
    void installMainMenu();
    // The quit path: the dictation in flight finished (within its bound),
    // injector shutdown, helper clean-up, exit 0.
    [[noreturn]] static void quitNow();
    // How long quit waits for a dictation in flight before it ends the process
    // under it (the run is abandoned: nothing is destroyed under its worker).
    static constexpr auto quitWaitForRunInFlight = std::chrono::seconds(5);
    // The quit's wait for the dictations in flight (`DictationQuit`), at most
    // `bound`; returns whether none is left. While it waits, a window of the
    // application says for what; what it leaves (cut short, failed, lost, not
    // pasted) is said there, notified, printed and kept for the next start.
    // Main thread.
    bool finishRunInFlight(std::chrono::milliseconds bound);
    // How long quit waits, after the history, for the kept recordings whose
    // entries are written to be removed (else the next start removes them).
    static constexpr auto quitWaitForKeptAudio = std::chrono::seconds(1);
    // How long quit waits for history records a failed write left waiting.
    static constexpr auto quitWaitForHistory = std::chrono::seconds(5);
    // Tries the waiting history records until they are written or `bound` has
    // passed; when some are lost, logs it and tells the user as the quit's
    // other notices. Then the quit's notices are concluded: what the next
    // start says is written, and the window stays up to be read. Answers how
    // many could not be saved. Main thread.
    int settleHistoryAtQuit(std::chrono::milliseconds bound);
    // What the quit says: its window, notification, standard error and the
    // next start's banner. Main thread.
    QuitNotices& quitNotices();

    // Starts the hotkey monitor; ends the process with status 1 after the
    // critical alert when its key reader cannot be installed.
    void installHotkeyTapOrDie();
    // On a Wayland session whose key source cannot see every release (as
    // settled with `access`): says so and shows how to bind the toggle
    // command as a desktop shortcut.
    void offerToggleShortcutWhereHoldCannotWork(KeyboardAccess access);
    // What the hotkey hears, once decided: the toggle command where a hold
    // cannot work, and at start the ready line.
    void announceInputAccess(KeyboardAccess access, bool atStart);
    // The tray's line on what the hotkey hears; a limit that became final
    // after the start is said in the banner too.
    void showHotkeyLimit(const std::optional<QString>& line);
    // The hotkey monitor's tap-health reports.
    void showHotkeyTapHealth(bool healthy);

    // Objects, for the scenes and tests.
    AppSettings& appSettings() const { return *appSettings_; }
    ModelInventoryStore& modelInventoryStore() const { return *modelInventoryStore_; }
    HotkeyMonitor& hotkey() const { return *dictation_->hotkey(); }
    RecordingOverlay& overlay() const { return *dictation_->overlay(); }
    HotkeyLiveState& hotkeyLiveState() const { return shell_->hotkeyLiveState(); }
    TrayModel& trayModel() const { return shell_->trayModel(); }
    const TrayRAMTicker& trayRAMTicker() const { return shell_->ramTicker(); }
    EngineFeedback& engineFeedback() const { return *engineFeedback_; }
    ResultFallbackBus& resultFallbackBus() const { return *resultFallbackBus_; }
    DiscardedAudioStore& discardedAudio() const { return *discardedAudio_; }
    HistoryStore& historyStore() const { return history_->store(); }
    MainWindowPresenter& mainWindow() const { return shell_->mainWindow(); }
    MainWindow* mainWindowWidget() const { return shell_->mainWindowWidget(); }
    TrayController* tray() const { return shell_->tray(); }
    AppSceneModel& traySceneModel() const { return shell_->scene(); }
    // The inputs the main window's pages were built from.
    const ShellAssembly::Pages& mainWindowPages() const { return shell_->pages(); }
    DictationStateMachine& stateMachine() const { return *dictation_->stateMachine(); }
    DictationResultPipeline& pipeline() const { return *dictation_->pipeline(); }
    DictationAssembly& dictation() const { return *dictation_; }
    HistoryKeyInstaller& historyKeyInstaller() const { return history_->keyInstaller(); }
    AccessibilityTrust& trust() const { return *trust_; }
    const std::shared_ptr<SwitchableTranscriptionEngine>& transcriber() const {
        return engines_->transcriber();
    }
    LiveStreamingSupervisor& liveStreamingSupervisor() const { return *liveStreamingSupervisor_; }
    EditingShortcutMonitor& editingShortcutMonitor();
    TaskbarActivationSupervisor& taskbarActivationSupervisor();
    bool isReadyLogged() const { return readyLogged_; }
    // Whether the local speech engine has been built and installed.
    bool isLocalEngineReady() const { return engines_->isLocalEngineReady(); }
    // The speech engine's health and record gate.
    STTHealthMonitor& sttHealthMonitor() const { return speechHealth_->monitor(); }
    // The model download controllers.
    DownloadsAssembly& downloads() const { return *downloads_; }
    // The engine swapper of the model downloads: rebuilds the local engine
    // after `engine`'s model was downloaded or deleted.
    void swapEngineAfterDownload(LocalSTTEngine engine) { speechHealth_->swapAfterDownload(engine); }
    // The prompt-module activation store, held for the life of the process.
    std::weak_ptr<PromptModuleActivationStore> promptModuleActivations() const {
        return layer3_->activations();
    }
    // The transcript API's token store, event hub, server and supervisor.
    EgressAssembly& egress() const { return *egress_; }
    std::shared_ptr<LLMSmoother> llmSmoother() const { return dictation_->llmSmoother(); }

private:
    AppDependencies() = default;

    void buildSettings(BootOptions& options);
    void buildInventory();
    void buildEngines(BootOptions& options);
    void warmUp();
    void installCrypto(BootOptions& options);
    void wireDownloads(BootOptions& options);
    void installHealth();
    void buildPipeline(BootOptions& options);
    void buildBenchmark();
    void buildMainWindow(const BootOptions& options);
    void buildOrchestrator();

    void wireUp();
    void wireSettingsCallbacks();
    void wireStatusBarHealth();

    void showCriticalAndExit(const TrustAlert& alert, int status);
    AccessibilityTrust::Environment trustEnvironment() const;

    // The quit's wait for the dictations in flight, made on first use.
    DictationQuit& dictationQuit();

    bool showWindows_ = true;
    // The clocks, main-thread timers and thread hops of the dictation and the
    // pages, one for the process.
    std::shared_ptr<Scheduler> scheduler_ = std::make_shared<QtScheduler>();
    std::function<AccessibilityTrust::Environment()> trustEnvironmentFactory_;
    AppDelegate* appDelegate_ = nullptr;
    // The root behind `weak` once boot has finished; null while it is being
    // built or after it is gone. The closures the assemblies are given before
    // the root is finished hold it weakly and reach it only through this.
    static std::shared_ptr<AppDependencies> finished(const std::weak_ptr<AppDependencies>& weak);
    bool booted_ = false;

    // Settings, logging and the taskbar policy ("loadSettings")
    std::unique_ptr<AppSettings> appSettings_;
    std::unique_ptr<AppSettingsFileLogging> fileLogging_;
    std::unique_ptr<AppSettingsHideDockIcon> hideDockIcon_;
    TaskbarActivationPolicy activationPolicy_;
    UserDefaults* defaults_ = nullptr;
    // The lexicon, the model inventory and the helper ("loadInventory")
    std::unique_ptr<LexiconStore> lexiconStore_;
    std::unique_ptr<ModelInventoryStore> modelInventoryStore_;
    std::unique_ptr<LlamaServerHelperAssembly> llamaServerHelper_;
    // Built at "wireDownloads"; declared this early so that the download
    // controllers outlive everything that reads them.
    std::unique_ptr<DownloadsAssembly> downloads_;
    // The engines, the keyring and the Layer-3 features ("buildEngines")
    std::shared_ptr<ObservedKeychain> keychain_;
    std::shared_ptr<EngineFeedback> engineFeedback_;
    std::unique_ptr<ResultFallbackBus> resultFallbackBus_;
    std::unique_ptr<DiscardedAudioStore> discardedAudio_;
    std::unique_ptr<STTRuntimeStatusTracker> sttRuntimeStatusTracker_;
    std::unique_ptr<Layer3Assembly> layer3_;
    std::unique_ptr<Layer3BackendAssembly> layer3Backends_;
    // The history, then the shell and UI ("installCrypto"; windows at
    // "buildMainWindow", wiring at "startOrchestrator").
    // The keyring's notices for the history key and the API token, one banner.
    std::unique_ptr<KeyringNotices> keyringNotices_;
    std::unique_ptr<HistoryAssembly> history_;
    std::unique_ptr<ShellAssembly> shell_;
    // The transcript API (phase "installCrypto", attached in the settings wiring).
    std::unique_ptr<EgressAssembly> egress_;
    // The dictation feature ("buildPipeline", run at "buildOrchestrator").
    std::unique_ptr<DictationAssembly> dictation_;
    // The quit: its wait reads the dictation's runs, so it goes first.
    std::unique_ptr<DictationQuit> quit_;
    std::unique_ptr<QuitNotices> quitNotices_;
    std::unique_ptr<MaintenanceAssembly> maintenance_;
    std::unique_ptr<SettingsUpdatePortAdapter> settingsUpdates_; // the settings page's view of the updates
    // Each later capability (model downloads, health monitors, transcript
    // API, Layer-3 backends, main menu, benchmark) adds one
    // `<Capability>Assembly` in a file of its own, as the ones above: built
    // at its boot phase from a narrow `Input` (references to what it reads,
    // never the root), owning and wiring its own objects, held here beside
    // the others. The root only orders the assemblies and logs the phases.
    // Run phase
    std::shared_ptr<AccessibilityTrust> trust_;
    bool readyLogged_ = false;
    // The live preview's supervisor, built at "buildEngines"; declared here so
    // that it goes before the dictation, the transcript API and the shell that
    // hold it weakly.
    std::shared_ptr<LiveStreamingSupervisor> liveStreamingSupervisor_;
    // Lazily created
    std::unique_ptr<EditingShortcutMonitor> editingShortcutMonitor_;
    std::shared_ptr<TaskbarActivationSupervisor> taskbarActivationSupervisor_;
    // Speech-engine health and swaps; reads the engines below.
    std::unique_ptr<SpeechHealthAssembly> speechHealth_;
    // Last: its engine queue is joined first, so a build in flight ends
    // before the objects it reads go away.
    std::unique_ptr<SpeechEngineAssembly> engines_;
};

} // namespace wf
