#pragma once

#include "UI/History/LexiconNudgeModel.h"

#include <functional>
#include <optional>

namespace wf {

class HistoryLayerViewSettings;
class HistoryRow;
class HistoryStore;
class RatingAutoOpenSession;
class UserDefaults;

// What a row's opened body is built from; one set per process, made by the
// root.
struct HistoryRowDepthServices {
    HistoryLayerViewSettings* layerSettings = nullptr;
    // Whether the on-device comparison model is ready; unset: never.
    std::function<bool()> fmIsReady = {};
    // Where the correction sheet saves; unset: the row opens no sheet.
    HistoryStore* store = nullptr;
    RatingAutoOpenSession* ratingSession = nullptr;
    UserDefaults* defaults = nullptr;
    // The correction sheet's lexicon offer; unset: none.
    std::optional<CorrectionLexiconNudge> lexiconNudge = {};
    LexiconNudgeSession* nudgeSession = nullptr;
};

// Gives a history row its expand button and, while it is open, the layer
// stack under the text, and opens the correction sheet when the row asks for
// it (not by itself for a rating while the session suppresses that). GUI
// thread.
void installHistoryRowDepth(HistoryRow& row, const HistoryRowDepthServices& services);

} // namespace wf
