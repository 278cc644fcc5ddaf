#pragma once

#include "Foundation/Scheduler.h"
#include "History/HistoryRecordsPort.h"
#include "History/LexiconSnapshot.h"
#include "UI/History/CorrectionSheetModel.h"
#include "UI/History/ForensicFooterModel.h"
#include "UI/History/HistoryLayerStackModel.h"
#include "UI/History/HistoryRowModel.h"
#include "UI/History/LexiconNudgeModel.h"
#include "UI/History/PromptForensicsModel.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace wf {

class HistoryEntry;
class UserDefaults;

// What the correction sheets of the rows share: the session that holds the
// automatic opening back, where the sheet keeps its size, and the lexicon
// offer with its one dismissal counter (unset: none).
struct CorrectionSheetSession {
    RatingAutoOpenSession* rating = nullptr;
    UserDefaults* defaults = nullptr;
    std::optional<CorrectionLexiconNudge> lexiconNudge = {};
    LexiconNudgeSession* nudgeSession = nullptr;
};

// What the opened bodies of a list's rows are built on; the assembly makes one
// set per process. All pointers must outlive the rows.
struct HistoryRowDepthInputs {
    // Where the correction sheet saves and comparisons run; unset: the row
    // opens no correction sheet and offers no comparison.
    std::optional<HistoryRecordsPort> records = std::nullopt;
    // Whether the on-device comparison model is ready; unset: never.
    std::function<bool()> fmIsReady = {};
    // The layer texts' shared switches; unset: the row cannot be opened.
    HistoryLayerViewSettings* layerSettings = nullptr;
    // The footer's and the forensics' 1.2 s confirmations; unset: Qt timers.
    std::shared_ptr<Scheduler> scheduler = {};
    // The lexicon snapshot of a hash for the complete forensic record; unset: none.
    ForensicFooterModel::SnapshotLookup lexiconSnapshot = {};
    CorrectionSheetSession correction = {};
};

// The state of a row's opened body beyond its texts: which buttons show,
// the running comparison with its last error, and what the correction sheet
// opens with and saves through. GUI thread only.
class HistoryRowDepthModel final : public QObject {
    Q_OBJECT

public:
    // The opened body of `row`'s record.
    HistoryRowDepthModel(const HistoryRowModel& row, HistoryRowDepthInputs inputs, QObject* parent = nullptr);
    ~HistoryRowDepthModel() override;

    // The body's delays (the footer's and the forensics' confirmations).
    const std::shared_ptr<Scheduler>& scheduler() const { return inputs_.scheduler; }

    // The row can be opened (it has the layer texts' switches).
    bool opens() const { return inputs_.layerSettings != nullptr; }
    // The texts of the opened body and its footer; `copyText` puts a text on
    // the clipboard.
    HistoryLayerStackModel layerStack() const;
    std::unique_ptr<ForensicFooterModel> footer(ForensicFooterModel::Clipboard copyText) const;
    // What the prompt forensics sheet shows of the record.
    PromptForensicsModel promptForensics() const;

    // The row has a correction sheet at all (a store and a rating session).
    bool offersCorrectionSheet() const;
    const CorrectionSheetSession& correctionSession() const { return inputs_.correction; }
    // Not for a rating while the session holds the automatic opening back.
    bool mayOpenCorrectionSheet(bool focusOnRating) const;
    CorrectionSheetInput correctionSheetInput(bool focusOnRating) const;
    // Saves into the store under the entry's id.
    CorrectionSheetActions correctionSheetActions() const;

    // The compare button exists (a store) and shows (ready and nothing
    // stored yet, or a comparison running).
    bool offersComparison() const { return inputs_.records.has_value(); }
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
    HistoryRowDepthInputs inputs_;
    bool comparing_ = false;
    std::optional<QString> comparisonError_;
};

} // namespace wf
