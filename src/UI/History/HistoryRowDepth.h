#pragma once

#include <functional>

namespace wf {

class HistoryLayerViewSettings;
class HistoryRow;

// What a row's opened body is built from; one set per process, made by the
// root.
struct HistoryRowDepthServices {
    HistoryLayerViewSettings* layerSettings = nullptr;
    // Whether the on-device comparison model is ready; unset: never.
    std::function<bool()> fmIsReady;
};

// Gives a history row its expand button and, while it is open, the layer
// stack under the text. GUI thread.
void installHistoryRowDepth(HistoryRow& row, const HistoryRowDepthServices& services);

} // namespace wf
