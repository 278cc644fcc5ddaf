#pragma once

#include "Bootstrap/DashboardPages.h"
#include "Bootstrap/FirstLaunchSheets.h"
#include "Bootstrap/HistoryPageAssembly.h"
#include "Bootstrap/LexiconPageAssembly.h"
#include "Bootstrap/SettingsPageAssembly.h"
#include "Hotkey/HotkeyConfig.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/MainWindowPresenter.h"
#include "UI/Menu/AppSceneModel.h"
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

    // The main window's view model and pages, each from its own named
    // inputs. The shell adds what it owns itself: the held-keys state and
    // the relaunch.
    struct Pages {
        MainViewModel::Inputs mainView;
        SettingsPageAssembly::Inputs settings;
        DashboardPages::Inputs dashboard;
        LexiconPageAssembly::Inputs lexicon;
        HistoryPageAssembly::Inputs history;
        FirstLaunchSheetInputs firstLaunch;
    };

    explicit ShellAssembly(Input input);
    ~ShellAssembly();

    // Phase "installCrypto": held keys, tray model, icon reflector, status bridge.
    void buildStatus();
    // Phase "buildMainWindow": presenter, main window, tray (or the panel in
    // the window when no tray host runs).
    void buildWindows(Pages pages, UserDefaults& defaults);
    // Phase "startOrchestrator": the panel's actions and lines, the scene
    // model, the first-launch sheet.
    void wire();

    HotkeyLiveState& hotkeyLiveState() const { return *hotkeyLiveState_; }
    TrayModel& trayModel() const { return *trayModel_; }
    TaskbarIconReflector* taskbarIconReflector() const {
        return taskbarIconReflector_.get();
    } // none without a tray icon
    const std::shared_ptr<TrayStateBridge>& statusBridge() const { return trayStateBridge_; }
    MainWindowPresenter& mainWindow() const { return *mainWindowPresenter_; }
    MainWindow* mainWindowWidget() const { return mainWindowWidget_.get(); }
    TrayController* tray() const { return tray_.get(); }
    // What the tray's scenes show, filled in during start-up.
    AppSceneModel& scene() const { return *scene_; }
    // The inputs the pages were built from (empty before "buildMainWindow").
    const Pages& pages() const { return pages_; }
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
    std::unique_ptr<AppSceneModel> scene_;
    std::unique_ptr<HotkeyLiveState> hotkeyLiveState_;
    std::unique_ptr<TrayModel> trayModel_;
    std::unique_ptr<TrayRAMTicker> ramTicker_;
    std::unique_ptr<TaskbarIconReflector> taskbarIconReflector_;
    Pages pages_;
    std::shared_ptr<TrayStateBridge> trayStateBridge_;
    std::unique_ptr<MainViewModel> mainViewModel_;
    std::unique_ptr<MainWindowPresenter> mainWindowPresenter_;
    std::unique_ptr<MainWindow> mainWindowWidget_;
    std::unique_ptr<TrayController> tray_;
    std::unique_ptr<QuickSettingsAvailability> quickSettingsAvailability_;
    // The language-model downloads the quick settings offer (from the
    // settings page's inputs; none: never installed).
    QPointer<LLMModelDownloadController> qwenDownload_;
    QPointer<LLMModelDownloadController> gemma4Download_;
};

} // namespace wf
