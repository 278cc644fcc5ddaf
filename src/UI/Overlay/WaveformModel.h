#pragma once

#include "Dictation/RecordingOverlayDisplaying.h"
#include "Settings/Domains/WaveformStyle.h"

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <optional>
#include <vector>

namespace wf {

QString displayName(WaveformStyle style);

// What the recording pill shows: the last 30 levels, the texts and the
// style. Setters notify only on a real change; `push` always notifies.
// GUI thread only; the overlay is its only writer.
class WaveformModel final : public QObject {
    Q_OBJECT

public:
    static constexpr int levelCount = 30;
    // A level is scaled by this factor before it is clamped to 0…1.
    static constexpr float levelGain = 6.0f;

    explicit WaveformModel(QObject* parent = nullptr);

    const std::vector<float>& levels() const { return levels_; }
    WaveformStyle style() const { return style_; }
    const std::optional<QString>& caption() const { return caption_; }
    const std::optional<PillWaitMode>& waitMode() const { return waitMode_; }
    const std::optional<QString>& notice() const { return notice_; }
    const std::optional<QString>& partialText() const { return partialText_; }
    bool livePreviewEnabled() const { return livePreviewEnabled_; }

    void setStyle(WaveformStyle style);
    void setCaption(const std::optional<QString>& caption);
    void setWaitMode(const std::optional<PillWaitMode>& mode);
    void setNotice(const std::optional<QString>& notice);
    void setPartialText(const std::optional<QString>& text);
    void setLivePreviewEnabled(bool enabled);

    // Drops the oldest level and appends `level` × 6 clamped to 0…1 (a value
    // that is not a number counts as 0).
    void push(float level);
    // 30 zeros.
    void reset();

    static float scaledLevel(float level);

Q_SIGNALS:
    void levelsChanged();
    // Any other member changed.
    void contentChanged();

private:
    std::vector<float> levels_;
    WaveformStyle style_ = WaveformStyle::bars;
    std::optional<QString> caption_;
    std::optional<PillWaitMode> waitMode_;
    std::optional<QString> notice_;
    std::optional<QString> partialText_;
    bool livePreviewEnabled_ = false;
};

// What the pill's content area shows, the first that applies.
enum class PillContent { notice, waitStage, livePreview, partialText, waveform };
PillContent pillContent(const WaveformModel& model);

// The stage label's text; absent for the two stages with their own labels
// (`helperBoot`, `sttWarmup`).
std::optional<QString> stageText(const PillWaitMode& mode);

// Shapes of the waveform styles.
namespace WaveformGeometry {
// Heights of one bar / thread for a level in 0…1.
double barHeight(float level);
double threadHeight(float level);
inline constexpr double barWidth = 3, barSpacing = 2, threadWidth = 1, threadSpacing = 4;
// The points of the classic line in a box of `size`; empty for no levels.
std::vector<QPointF> classicLine(const std::vector<float>& levels, QSizeF size);
// Duration of the animation of one level change, in ms.
int animationMs(WaveformStyle style);
} // namespace WaveformGeometry

} // namespace wf
