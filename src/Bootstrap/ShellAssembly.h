#pragma once

#include "Hotkey/HotkeyConfig.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/MainWindowPresenter.h"
#include "UI/Menu/TaskbarIconReflector.h"
#include "UI/Menu/TrayController.h"
#include "UI/Menu/TrayHealth.h"
#include "UI/Menu/TrayModel.h"
#include "UI/Menu/TrayStatusLines.h"
#include "UI/Settings/SettingsPorts.h"

#include <QPointer>
#include <functional>
#include <memory>

namespace wf {

class AppDelegate;
class AppSettings;
class EngineFeedback;
class HistoryStore;
class LLMModelDownloadController;
class LexiconStore;
class ModelInventoryStore;
class QuickSettingsAvailability;
class ResultFallbackBus;
class TaskbarActivationPolicy;
class UserDefaults;

// The shell and UI feature of the composition root: the held-keys state, the
// tray's model with its icon reflector and the status bridge (boot phase
// "installCrypto"), the main window with its presenter and the tray (phase
// "buildMainWindow"), and their wiring: panel actions, status lines, the
// live-pill switch, the memory line, the scene model and the first-launch
// sheet (phase "startOrchestrator"). Builds and owns these objects from the
// narrow input below; the other features' objects outlive it. Main thread.
class ShellAssembly {
public:
    struct Input {
        AppSettings& settings;
        LexiconStore& lexicon;
        ModelInventoryStore& inventory;
        HistoryStore& history;
        EngineFeedback& engineFeedback;
        ResultFallbackBus& resultFallbackBus;
        TaskbarActivationPolicy& activationPolicy;
        AppDelegate* appDelegate = nullptr;        // absent: no reopen action
        bool showWindows = true;                   // false: no tray, no window shown (tests)
        std::function<void()> quit;                // the tray's quit
        std::function<void()> relaunch;            // the panel's relaunch
        std::function<bool()> liveEngineAvailable; // whether the live preview's engine is there
    };

    explicit ShellAssembly(Input input);
    ~ShellAssembly();

    // Phase "installCrypto": held keys, tray model, icon reflector, status bridge.
    void buildStatus();
    // Phase "buildMainWindow": presenter, main window, tray (or the panel in
    // the window when no tray host runs).
    void buildWindows(MainViewServices services, UserDefaults& defaults);
    // Before "buildMainWindow": what the settings page's app and debug-log
    // sections act on (the update controller, the diagnostics export).
    void setSettingsPagePorts(SettingsUpdatePort* updates, DiagnosticsExportPort diagnosticsExport);
    // Phase "startOrchestrator": the panel's actions and lines, the scene
    // model, the first-launch sheet.
    void wire();

    HotkeyLiveState& hotkeyLiveState() const { return *hotkeyLiveState_; }
    TrayModel& menuBarModel() const { return *menuBarModel_; }
    TaskbarIconReflector* dockIconReflector() const {
        return dockIconReflector_.get();
    } // none without a tray icon
    const std::shared_ptr<TrayStateBridge>& statusBridge() const { return menuBarStateBridge_; }
    MainWindowPresenter& mainWindow() const { return *mainWindowPresenter_; }
    MainWindow* mainWindowWidget() const { return mainWindowWidget_.get(); }
    TrayController* tray() const { return tray_.get(); }
    // The tray's memory line: runs exactly while the panel is open.
    const TrayRAMTicker& ramTicker() const { return *ramTicker_; }

private:
    void wirePanelActions();
    void wireConnectivityStatus();
    void wireLivePillToggle();
    void wirePanelStatus();
    void publishSceneModel();
    void wireFirstLaunchOnboarding();

    Input in_;
    std::unique_ptr<HotkeyLiveState> hotkeyLiveState_;
    std::unique_ptr<TrayModel> menuBarModel_;
    std::unique_ptr<TrayRAMTicker> ramTicker_;
    std::unique_ptr<TaskbarIconReflector> dockIconReflector_;
    SettingsUpdatePort* settingsUpdates_ = nullptr;
    DiagnosticsExportPort diagnosticsExport_;
    std::shared_ptr<TrayStateBridge> menuBarStateBridge_;
    std::unique_ptr<MainViewModel> mainViewModel_;
    std::unique_ptr<MainWindowPresenter> mainWindowPresenter_;
    std::unique_ptr<MainWindow> mainWindowWidget_;
    std::unique_ptr<TrayController> tray_;
    std::unique_ptr<QuickSettingsAvailability> quickSettingsAvailability_;
    // The language-model downloads the quick settings offer (from the main
    // window's services; none: never installed).
    QPointer<LLMModelDownloadController> qwenDownload_;
    QPointer<LLMModelDownloadController> gemma4Download_;
};

} // namespace wf
