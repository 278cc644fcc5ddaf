#pragma once

#include "UI/Overlay/WaveformModel.h"

#include <QLabel>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>

class QStackedWidget;

namespace wf {

class HelperStartingLabel;
class STTWarmupLabel;

// The recent levels drawn in the model's style, animating each change.
class WaveformCanvas final : public QWidget {
    Q_OBJECT

public:
    explicit WaveformCanvas(const WaveformModel& model, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void levelsChanged();

    const WaveformModel& model_;
    std::vector<float> from_;
    std::vector<float> shown_;
    QVariantAnimation animation_;
};

// A small white spinner and a stage text.
class PipelineStageLabel final : public QWidget {
    Q_OBJECT

public:
    explicit PipelineStageLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

private:
    QLabel* text_ = nullptr;
};

// The live partial transcript: italic, centred, at most three lines, its
// font shrinking to 70 % before the end is cut.
class PartialPreviewLabel final : public QWidget {
    Q_OBJECT

public:
    explicit PartialPreviewLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The lines as drawn at the current width.
    QStringList visibleLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

// The pill: a dark rounded shape inset 4 px from the window, with the
// caption row and exactly one content (notice, stage, live preview, partial
// text or waveform). Follows the model.
class WaveformView final : public QWidget {
    Q_OBJECT

public:
    WaveformView(const WaveformModel& model, std::function<std::optional<double>()> lastHelperBootDurationSec,
                 QWidget* parent = nullptr);

    // What the content area shows now (for tests and accessibility).
    PillContent shownContent() const { return pillContent(model_); }
    QString captionText() const;
    QString shownText() const;
    // The notice's label: the whole text, wrapped, at the body size.
    QLabel* noticeLabel() const { return notice_; }

    // The size of a pill that shows `notice` whole: at least `least`, as wide
    // as one line of it needs up to `maxNoticeWidth` (or the usable width of
    // `available`), and as tall as its wrapped lines.
    QSize noticeSize(const QString& notice, QSize least, QRect available) const;
    static constexpr int maxNoticeWidth = 460;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    const WaveformModel& model_;
    QLabel* caption_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* notice_ = nullptr;
    QStackedWidget* stages_ = nullptr;
    PipelineStageLabel* stageLabel_ = nullptr;
    HelperStartingLabel* helperLabel_ = nullptr;
    STTWarmupLabel* warmupLabel_ = nullptr;
    PartialPreviewLabel* livePartial_ = nullptr;
    PartialPreviewLabel* partial_ = nullptr;
    QWidget* waveformPage_ = nullptr;
    QWidget* livePage_ = nullptr;
};

} // namespace wf
