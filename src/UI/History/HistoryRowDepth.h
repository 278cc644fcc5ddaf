#pragma once

#include "History/LexiconSnapshotStore.h"
#include "UI/History/ComparisonBlock.h"
#include "UI/History/LexiconNudgeModel.h"

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QWidget;

namespace wf {

class HistoryEntry;
class HistoryLayerViewSettings;
class HistoryRow;
class HistoryStore;
class Scheduler;
class RatingAutoOpenSession;
class UserDefaults;

// What a row's opened body is built from; one set per process, made by the
// root.
struct HistoryRowDepthServices {
    HistoryLayerViewSettings* layerSettings = nullptr;
    // Whether the on-device comparison model is ready; unset: never.
    std::function<bool()> fmIsReady = {};
    // Where the correction sheet saves and comparisons run; unset: the row
    // opens no correction sheet and offers no comparison.
    HistoryStore* store = nullptr;
    RatingAutoOpenSession* ratingSession = nullptr;
    UserDefaults* defaults = nullptr;
    // The forensic footer's 1.2 s confirmation; unset: Qt timers.
    std::shared_ptr<Scheduler> scheduler = {};
    // The lexicon snapshot of a hash for the complete forensic record; unset: none.
    std::function<std::optional<LexiconSnapshot>(const QString& hash)> lexiconSnapshot = {};
    // The blocks of the comparison forensics sheet; unset: the system-prompt
    // and user-message blocks with copy buttons.
    ForensicsBlockMakers forensicsBlocks = {};
    // Builds the prompt forensics sheet of an entry; unset: `PromptForensicsSheet`.
    std::function<QDialog*(const std::shared_ptr<HistoryEntry>& entry, QWidget* parent)>
        promptForensicsSheet = {};
    // The correction sheet's lexicon offer; unset: none.
    std::optional<CorrectionLexiconNudge> lexiconNudge = {};
    LexiconNudgeSession* nudgeSession = nullptr;
};

// Gives a history row its compare and expand buttons and, while it is open,
// the layer stack under the text; opens one sheet at a time: the correction
// sheet when the row asks for it (not by itself for a rating while the
// session suppresses that), the prompt forensics sheet from the footer and a
// variant's comparison forensics sheet from its block. GUI thread.
void installHistoryRowDepth(HistoryRow& row, const HistoryRowDepthServices& services);

} // namespace wf
