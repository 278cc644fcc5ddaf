#pragma once

namespace wf {

class MainSheetHost;

// Registers the two first-launch sheets with the main window's sheet host:
// the Layer-3 choice (its Qwen card starts the Qwen download) and the
// speech-model download (built from the view model's coordinator factory and
// engine swapper; "Andere Engine wählen" opens the speech-engine settings).
// A sheet whose services are missing does not show. GUI thread.
void installFirstLaunchSheets(MainSheetHost& host);

} // namespace wf
