#pragma once

#include "UI/Settings/SettingsPorts.h"

#include <QString>
#include <functional>
#include <memory>

namespace wf {

class AppSettings;
class EgressAPIServer;
class EgressEventHub;
class EgressTokenStore;
class FileManagerRevealing;
class HotkeyLiveState;
class KeychainStore;
class LLMModelDownloadController;
class LlamaServerMemoryProbe;
class MainView;
class ModelInventoryStore;
class SettingsPageModel;
class SettingsScrollTarget;
class STTHealthMonitor;
class STTModelDownloadController;
class SmoothingHealthMonitor;
enum class LocalSTTEngine;

// The settings page of the main window, built from its named inputs each
// time the page is selected: the page's model with the models of its
// sections, and the page bound to it.
struct SettingsPageAssembly {
    // What the page's sections work with. A null pointer leaves out what
    // needs it (the page shows the section without it, or empty).
    struct Inputs {
        // The model downloads the speech and Layer-3 sections start and
        // show, and the swap of the local engine after a speech model came
        // or went.
        struct Downloads {
            STTModelDownloadController* speechModel = nullptr;
            LLMModelDownloadController* qwen = nullptr;
            LLMModelDownloadController* gemma4 = nullptr;
            std::function<void(LocalSTTEngine)> engineSwapper;
        };
        // The transcript API: its tokens, its event hub and its server.
        struct Egress {
            std::shared_ptr<EgressTokenStore> tokens;
            EgressEventHub* events = nullptr;
            EgressAPIServer* server = nullptr;
        };
        // Where the sections look (the page registered with the main window
        // fills in the application's own): the autostart entry's folder
        // (empty: the desktop's) and the program it starts, the log folder,
        // the "models" folder (empty: no voice-activity section), and who
        // shows a file in the file manager.
        struct Places {
            QString autostartFolder;
            QString executable;
            QString logFolder;
            QString modelsDir;
            std::shared_ptr<FileManagerRevealing> reveal;
        };

        AppSettings* settings = nullptr;
        HotkeyLiveState* hotkeyLiveState = nullptr;
        std::shared_ptr<KeychainStore> keychain;
        ModelInventoryStore* modelInventory = nullptr;
        Downloads downloads;
        SmoothingHealthMonitor* smoothingHealth = nullptr;
        STTHealthMonitor* sttHealth = nullptr;
        LlamaServerMemoryProbe* llamaServerMemoryProbe = nullptr;
        Egress egress;
        // "Wortfunk neu starten".
        std::function<void()> relaunch;
        // The update controller; none: the update card stays inactive.
        SettingsUpdatePort* updates = nullptr;
        // The bundle; none: the export button does nothing.
        DiagnosticsExportPort diagnosticsExport;
        Places places;
    };

    // The page's model over `inputs`: a section whose objects are missing
    // has no model. `scrollTarget` (may be null) is the main window's
    // request to scroll; `onRecorderActiveChange` is told true when the
    // hotkey recorder starts and false when it ends.
    static std::unique_ptr<SettingsPageModel> buildModel(const Inputs& inputs,
                                                         SettingsScrollTarget* scrollTarget,
                                                         std::function<void(bool)> onRecorderActiveChange);

    // Registers the page factory of the settings section with `view`.
    static void registerPage(MainView& view, Inputs inputs);
};

} // namespace wf
