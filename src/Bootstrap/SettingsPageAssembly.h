#pragma once

#include "UI/Settings/SettingsPorts.h"

#include <functional>
#include <memory>

namespace wf {

class AppSettings;
class EgressAPIServer;
class EgressEventHub;
class EgressTokenStore;
class HotkeyLiveState;
class KeychainStore;
class LLMModelDownloadController;
class LlamaServerMemoryProbe;
class MainView;
class ModelInventoryStore;
class STTHealthMonitor;
class STTModelDownloadController;
class SmoothingHealthMonitor;
enum class LocalSTTEngine;

// The settings page of the main window, built from its named inputs each
// time the page is selected.
struct SettingsPageAssembly {
    // What the page's sections work with. A null pointer leaves out what
    // needs it (the page shows the section without it, or empty).
    struct Inputs {
        AppSettings* settings = nullptr;
        HotkeyLiveState* hotkeyLiveState = nullptr;
        std::shared_ptr<KeychainStore> keychain;
        ModelInventoryStore* modelInventory = nullptr;
        std::function<void(LocalSTTEngine)> engineSwapper;
        LLMModelDownloadController* qwenDownload = nullptr;
        LLMModelDownloadController* gemma4Download = nullptr;
        STTModelDownloadController* sttModelDownload = nullptr;
        SmoothingHealthMonitor* smoothingHealth = nullptr;
        STTHealthMonitor* sttHealth = nullptr;
        LlamaServerMemoryProbe* llamaServerMemoryProbe = nullptr;
        EgressTokenStore* egressTokens = nullptr;
        EgressEventHub* egressEvents = nullptr;
        EgressAPIServer* egressServer = nullptr;
        // "Wortfunk neu starten".
        std::function<void()> relaunch;
        // The update controller; none: the update card stays inactive.
        SettingsUpdatePort* updates = nullptr;
        // The bundle; none: the export button does nothing.
        DiagnosticsExportPort diagnosticsExport;
    };

    // Registers the page factory of the settings section with `view`.
    static void registerPage(MainView& view, Inputs inputs);
};

} // namespace wf
