#pragma once

#include "Foundation/Scheduler.h"
#include "History/LexiconSnapshot.h"
#include "UI/History/CorrectionSheetModel.h"
#include "UI/History/LexiconNudgeModel.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QWidget;

namespace wf {

class HistoryEntry;
class HistoryLayerViewSettings;
class HistoryStore;
class UserDefaults;

// How the forensics sheets show what a model was given: the user message and
// the system prompt. The root hands in the shared forensics blocks; unset,
// each shows as a titled plain text.
struct ForensicsBlockMakers {
    std::function<QWidget*(const QString& title, const QString& text, QWidget* parent)> userMessage;
    std::function<QWidget*(const std::optional<QString>& prompt, bool expectedFlat, QWidget* parent)>
        systemPrompt;
};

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

// The state of a row's opened body beyond its texts: which buttons show,
// the running comparison with its last error, and what the correction sheet
// opens with and saves through. GUI thread only.
class HistoryRowDepthModel final : public QObject {
    Q_OBJECT

public:
    HistoryRowDepthModel(std::shared_ptr<HistoryEntry> entry, const HistoryRowDepthServices& services,
                         QObject* parent = nullptr);

    const std::shared_ptr<HistoryEntry>& entry() const { return entry_; }
    // The body's delays (the footer's and the forensics' confirmations).
    const std::shared_ptr<Scheduler>& scheduler() const { return scheduler_; }

    // The row has a correction sheet at all (a store and a rating session).
    bool offersCorrectionSheet() const;
    // Not for a rating while the session holds the automatic opening back.
    bool mayOpenCorrectionSheet(bool focusOnRating) const;
    CorrectionSheetInput correctionSheetInput(bool focusOnRating) const;
    // Saves into the store under the entry's id.
    CorrectionSheetActions correctionSheetActions() const;

    // The compare button exists (a store) and shows (ready and nothing
    // stored yet, or a comparison running).
    bool offersComparison() const { return store_ != nullptr; }
    bool showsCompare() const;
    // The expand button shows while there is more to see, or the stack is open.
    bool showsExpand(bool stackOpen) const;
    bool isComparing() const { return comparing_; }
    const std::optional<QString>& comparisonError() const { return comparisonError_; }
    // Starts a comparison on the store; none while one runs.
    void compare();

Q_SIGNALS:
    // The record or the comparison's state changed.
    void changed();

private:
    bool fmReady() const;

    std::shared_ptr<HistoryEntry> entry_;
    HistoryStore* store_;
    RatingAutoOpenSession* ratingSession_;
    std::function<bool()> fmIsReady_;
    std::shared_ptr<Scheduler> scheduler_;
    bool comparing_ = false;
    std::optional<QString> comparisonError_;
};

} // namespace wf
