#pragma once

#include "UI/History/ForensicFooterModel.h"
#include "UI/History/HistoryLayerStackModel.h"
#include "UI/History/HistoryStyledTextView.h"

#include <QFrame>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace wf {

class CompareInfoButton;
class HistoryRowAudioDeviceBlock;
class HistoryRowComparisonBlock;
class HistoryRowForensicFooter;

// The opened body of a history row: the fallback banner, the shadow Layer-3
// block or its status line, the stacked layer texts with their copy and
// change-marking buttons, one block per stored comparison variant, the error
// of a failed comparison, the recording device and the forensic footer.
// Redraws from the record on refresh() and when the shared marking switch
// changes. GUI thread.
class HistoryLayerStack : public QFrame {
    Q_OBJECT

public:
    HistoryLayerStack(HistoryLayerStackModel model, std::unique_ptr<ForensicFooterModel> footer,
                      QWidget* parent = nullptr);

    void refresh();
    // The error of the row's last failed comparison; none hides the line.
    void setComparisonError(const std::optional<QString>& error);

    const HistoryLayerStackModel& model() const { return model_; }
    QWidget* skipBanner() const { return banner_; }
    QWidget* shadowBlock() const { return shadowBlock_; }
    QWidget* shadowStatusLine() const { return statusLine_; }
    QLabel* shadowStatusLabel() const { return statusText_; }
    QLabel* shadowLatencyLabel() const { return latency_; }
    QLabel* shadowDeviationLabel() const { return deviation_; }
    HistoryStyledTextView* shadowView() const { return shadowView_; }
    HistoryStyledTextView* layersView() const { return layersView_; }
    QToolButton* copyLayersButton() const { return copyLayers_; }
    QToolButton* copyShadowButton() const { return copyShadow_; }
    QToolButton* markButton() const { return mark_; }
    CompareInfoButton* shadowInfoButton() const { return shadowInfo_; }
    CompareInfoButton* markInfoButton() const { return markInfo_; }
    std::vector<HistoryRowComparisonBlock*> comparisonBlocks() const;
    QLabel* comparisonErrorLabel() const { return comparisonError_; }
    // Null while the record names no device and no sample rate.
    HistoryRowAudioDeviceBlock* deviceBlock() const { return device_; }
    HistoryRowForensicFooter* footer() const { return footer_; }

Q_SIGNALS:
    // Asks the row to open the prompt forensics sheet of the entry.
    void promptForensicsRequested();
    void comparisonForensicsRequested(const wf::SmoothingVariant& variant);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildBanner(QVBoxLayout* column);
    void buildShadow(QVBoxLayout* column);
    void buildLayers(QVBoxLayout* column);
    void buildShadowExplanation(QHBoxLayout* header);
    void buildMarkExplanation(QVBoxLayout* buttons);
    void buildTail(QVBoxLayout* column, std::unique_ptr<ForensicFooterModel> footer);
    void refreshComparisons();
    void refreshDevice();
    void openShadowExplanationOnce();

    HistoryLayerStackModel model_;
    QWidget* banner_ = nullptr;
    QLabel* bannerTitle_ = nullptr;
    QLabel* bannerDetail_ = nullptr;
    QWidget* shadowBlock_ = nullptr;
    QLabel* shadowTitle_ = nullptr;
    QLabel* latency_ = nullptr;
    QLabel* deviation_ = nullptr;
    HistoryStyledTextView* shadowView_ = nullptr;
    QToolButton* copyShadow_ = nullptr;
    QWidget* statusLine_ = nullptr;
    QLabel* statusText_ = nullptr;
    HistoryStyledTextView* layersView_ = nullptr;
    QToolButton* copyLayers_ = nullptr;
    QToolButton* mark_ = nullptr;
    CompareInfoButton* shadowInfo_ = nullptr;
    CompareInfoButton* markInfo_ = nullptr;
    QVBoxLayout* comparisons_ = nullptr;
    std::vector<QUuid> comparisonIds_;
    QLabel* comparisonError_ = nullptr;
    QVBoxLayout* deviceSlot_ = nullptr;
    HistoryRowAudioDeviceBlock* device_ = nullptr;
    HistoryRowForensicFooter* footer_ = nullptr;
};

} // namespace wf
