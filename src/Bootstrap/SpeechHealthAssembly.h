#pragma once

#include "Supervision/STTEngineSwapSupervisor.h"
#include "Supervision/STTHealthMonitor.h"
#include "UI/Menu/StatusBarHealthSupervisor.h"
#include "UI/Menu/TrayHealth.h"

#include <memory>

namespace wf {

class AppSettings;
class TaskbarIconReflector;
class TrayModel;
class ModelInventoryStore;
class SpeechEngineAssembly;
class STTModelDownloadController;
class ObservedKeychain;
class STTRuntimeStatusTracker;

// The supervision of the speech engine in the composition root: the health
// monitor with its sources (boot phase "installHealth"), the swap supervisor
// behind the engine configuration's change callback and the hang recovery,
// the download swapper, and the status bar's health rows. Main thread.
class SpeechHealthAssembly {
public:
    struct Input {
        AppSettings& settings;
        ModelInventoryStore& inventory;
        std::shared_ptr<KeychainStore> keychain;
        STTRuntimeStatusTracker& statusTracker;
        SpeechEngineAssembly& engines;
        QString language;
        STTModelDownloadController* downloads = nullptr; // none: nothing is installing
        // Tells when the remote engine's key was saved or deleted; none: the
        // monitor reads it again at the next activation.
        ObservedKeychain* keyringChanges = nullptr;
    };

    explicit SpeechHealthAssembly(Input input);
    ~SpeechHealthAssembly();

    // Phase "installHealth": the monitor follows the configuration, the
    // inventory, the run-time failures and the application's activation; a
    // start-up engine that turns out to be the missing-model placeholder is
    // recorded as a failed build once it is ready.
    void build();
    // Settings wiring: the swap supervisor takes the configuration's change
    // callback and the hang recovery.
    void attachSwapSupervisor();
    // The status bar's rows and icon follow the speech and the Layer-3 health.
    void wireStatusBar(TrayModel& trayModel, TaskbarIconReflector& taskbarIconReflector,
                       SmoothingHealthChannel& smoothingHealth);
    // After a model download completed or the configured model was deleted.
    void swapAfterDownload(LocalSTTEngine engine);

    STTHealthMonitor& monitor() const { return *monitor_; }
    // Created on first use.
    STTEngineSwapSupervisor& swapSupervisor();

private:
    Input in_;
    std::unique_ptr<STTHealthMonitor> monitor_;
    std::unique_ptr<STTEngineSwapSupervisor> swapSupervisor_;
    StatusBarHealthSupervisor statusBarHealth_;
};

} // namespace wf
