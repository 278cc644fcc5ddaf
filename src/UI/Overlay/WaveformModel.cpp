/*
 * Holds what the pill draws, and the rules that turn it into content, stage texts and shapes.
 * Setters emit a signal only when a value really changes, while each pushed level emits one, since
 * the waveform moves on even at a steady level. The free functions only compute from their
 * arguments, so drawing code can call them at any time.
 */
#include "UI/Overlay/WaveformModel.h"

#include <algorithm>
#include <cmath>

namespace wf {

QString displayName(WaveformStyle style) {
    switch (style) {
    case WaveformStyle::bars:
        return QStringLiteral("Wellenbalken");
    case WaveformStyle::threads:
        return QString::fromUtf8("Fäden");
    case WaveformStyle::classic:
        return QStringLiteral("Klassisch");
    }
    return {};
}

WaveformModel::WaveformModel(QObject* parent)
    : QObject(parent)
    , levels_(levelCount, 0.0f) {}

namespace {
// Tells the caller whether the value changed. Two absent optionals compare equal, so clearing a
// field that is already clear emits nothing.
template <typename T> bool assign(T& field, const T& value) {
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}
} // namespace

void WaveformModel::setStyle(WaveformStyle style) {
    if (assign(style_, style)) {
        Q_EMIT contentChanged();
    }
}

void WaveformModel::setCaption(const std::optional<QString>& caption) {
    if (assign(caption_, caption)) {
        Q_EMIT contentChanged();
    }
}

void WaveformModel::setWaitMode(const std::optional<PillWaitMode>& mode) {
    if (assign(waitMode_, mode)) {
        Q_EMIT contentChanged();
    }
}

void WaveformModel::setNotice(const std::optional<QString>& notice) {
    if (assign(notice_, notice)) {
        Q_EMIT contentChanged();
    }
}

void WaveformModel::setPartialText(const std::optional<QString>& text) {
    if (assign(partialText_, text)) {
        Q_EMIT contentChanged();
    }
}

void WaveformModel::setLivePreviewEnabled(bool enabled) {
    if (assign(livePreviewEnabled_, enabled)) {
        Q_EMIT contentChanged();
    }
}

float WaveformModel::scaledLevel(float level) {
    const float scaled = level * levelGain;
    // NaN needs its own test because it fails every comparison and would pass through std::min
    // into the stored levels.
    if (std::isnan(scaled) || scaled < 0.0f) {
        return 0.0f;
    }
    return std::min(scaled, 1.0f);
}

void WaveformModel::push(float level) {
    // Dropping the oldest level for each new one keeps the count at levelCount, with the newest at
    // the end.
    levels_.erase(levels_.begin());
    levels_.push_back(scaledLevel(level));
    Q_EMIT levelsChanged();
}

void WaveformModel::reset() {
    const std::vector<float> zeros(levelCount, 0.0f);
    if (assign(levels_, zeros)) {
        Q_EMIT levelsChanged();
    }
}

// The first match wins: a notice covers everything, and a wait stage hides live preview and
// partial text even while these are still set. A caption does not affect the result.
PillContent pillContent(const WaveformModel& model) {
    if (model.notice()) {
        return PillContent::notice;
    }
    if (model.waitMode()) {
        return PillContent::waitStage;
    }
    if (model.livePreviewEnabled()) {
        return PillContent::livePreview;
    }
    if (model.partialText()) {
        return PillContent::partialText;
    }
    return PillContent::waveform;
}

std::optional<QString> stageText(const PillWaitMode& mode) {
    switch (mode.kind) {
    case PillWaitMode::Kind::smoothing:
        return QString::fromUtf8("Glätte mit ") + mode.backendName + QString::fromUtf8("…");
    case PillWaitMode::Kind::helperBoot:
    case PillWaitMode::Kind::sttWarmup:
        // These two stages have no fixed text here; the caller has to handle the absent value.
        return std::nullopt;
    case PillWaitMode::Kind::transcribing:
        return QString::fromUtf8("Transkribiere…");
    case PillWaitMode::Kind::postprocessing:
        return QString::fromUtf8("Verbessere…");
    case PillWaitMode::Kind::injecting:
        return QString::fromUtf8("Füge ein…");
    }
    return std::nullopt;
}

namespace WaveformGeometry {

double barHeight(float level) {
    // The minimum keeps silence visible: level 0.5 gives 14, while 0.1 would give 2.8 and is
    // lifted to 3.
    return std::max(static_cast<double>(level) * 28.0, 3.0);
}

double threadHeight(float level) {
    return std::max(static_cast<double>(level) * 32.0, 2.0);
}

std::vector<QPointF> classicLine(const std::vector<float>& levels, QSizeF size) {
    std::vector<QPointF> points;
    if (levels.empty()) {
        return points;
    }
    const double w = size.width();
    const double h = size.height();
    // Points span the full width, and a single level gets step 0 instead of a division by zero.
    // For levels 0, 0.5 and 1 in 100×40 the points are (0, 20), (50, 11) and (100, 2): silence
    // lies on the middle line, and full level stops 5 % short of the top.
    const double step = levels.size() > 1 ? w / static_cast<double>(levels.size() - 1) : 0.0;
    points.reserve(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
        points.emplace_back(step * static_cast<double>(i),
                            h * 0.5 - h * 0.45 * static_cast<double>(levels[i]));
    }
    return points;
}

int animationMs(WaveformStyle style) {
    return style == WaveformStyle::bars ? 80 : 100;
}

} // namespace WaveformGeometry
} // namespace wf
