#pragma once

#include "Models/LocalSTTEngine.h"

#include <functional>
#include <memory>

class QWidget;

namespace wf {

class AppSettings;
class LLMModelDownloadController;
class MainSheetHost;
class ModelDownloadCoordinator;

// What the two first-launch sheets act on. Without the settings the Layer-3
// choice does not show, without the coordinator factory the speech-model
// download does not.
struct FirstLaunchSheetInputs {
    AppSettings* settings = nullptr;
    LLMModelDownloadController* qwenDownload = nullptr; // none: the Qwen card starts nothing
    std::function<std::shared_ptr<ModelDownloadCoordinator>(LocalSTTEngine)> coordinatorFactory{};
    // Switches the running speech engine to a local engine after its verified download.
    std::function<void(LocalSTTEngine)> engineSwapper{};
};

// Registers the two first-launch sheets with the main window's sheet host:
// the Layer-3 choice (its Qwen card starts the Qwen download) and the
// speech-model download (built from the inputs' coordinator factory and
// engine swapper; "Andere Engine wählen" opens the speech-engine settings).
// A sheet whose inputs are missing does not show. While `window` is hidden
// the registration waits for it to be shown, so a sheet never opens behind
// the window it belongs to. GUI thread.
void installFirstLaunchSheets(MainSheetHost& host, QWidget& window, FirstLaunchSheetInputs inputs);

} // namespace wf
