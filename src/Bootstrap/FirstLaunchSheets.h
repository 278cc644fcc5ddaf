#pragma once

class QWidget;

namespace wf {

class MainSheetHost;

// Registers the two first-launch sheets with the main window's sheet host:
// the Layer-3 choice (its Qwen card starts the Qwen download) and the
// speech-model download (built from the view model's coordinator factory and
// engine swapper; "Andere Engine wählen" opens the speech-engine settings).
// A sheet whose services are missing does not show. While `window` is hidden
// the registration waits for it to be shown, so a sheet never opens behind
// the window it belongs to. GUI thread.
void installFirstLaunchSheets(MainSheetHost& host, QWidget& window);

} // namespace wf
