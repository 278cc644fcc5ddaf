/*
 * Measures contrast between colours and shifts a colour until it is readable on its background.
 * Relative luminance feeds the contrast ratio, which in turn steers readableOn(); symbolTint()
 * applies that to two palette backgrounds in turn.
 */
#include "UI/Components/ColorContrast.h"

#include <algorithm>
#include <cmath>

namespace wf {

namespace {

// Undoes the sRGB curve per channel before weighting; black gives 0 and white 1.
double luminance(const QColor& color) {
    const auto channel = [](float value) {
        const double v = value;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

} // namespace

// The order of the arguments does not matter. Equal colours give 1, black and white 1.05 / 0.05 =
// 21.
double contrastRatio(const QColor& a, const QColor& b) {
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor readableOn(QColor color, const QColor& background, double ratio) {
    color.setAlpha(255);
    // Towards whichever end of the scale stands further from the background.
    const bool darkBackground = contrastRatio(background, Qt::white) > contrastRatio(background, Qt::black);
    const float towards = darkBackground ? 1.0F : 0.0F;
    // The step limit ends the loop when the ratio cannot be reached; the result may then fall
    // short of it.
    for (int step = 0; step < 40 && contrastRatio(color, background) < ratio; ++step) {
        // A tenth of the way per step, keeping the hue.
        const auto mix = [towards](float channel) { return channel + (towards - channel) * 0.1F; };
        color = QColor::fromRgbF(mix(color.redF()), mix(color.greenF()), mix(color.blueF()));
    }
    return color;
}

// The result is opaque, and the background's own alpha is ignored. Black at alpha 0.25 over white
// gives 0.75 per channel.
QColor over(const QColor& color, const QColor& background) {
    const float alpha = color.alphaF();
    const auto mix = [alpha](float top, float bottom) { return top * alpha + bottom * (1.0F - alpha); };
    return QColor::fromRgbF(mix(color.redF(), background.redF()), mix(color.greenF(), background.greenF()),
                            mix(color.blueF(), background.blueF()));
}

QColor symbolTint(const QPalette& palette, QPalette::ColorGroup group) {
    QColor tint = readableOn(QColor(0x6b, 0x6b, 0x6b), palette.color(group, QPalette::Window));
    // Starts from the tint already adjusted to the window colour.
    tint = readableOn(tint, palette.color(group, QPalette::Base));
    if (group == QPalette::Disabled) {
        // Must come last, because readableOn() resets alpha to opaque.
        tint.setAlphaF(0.45F);
    }
    return tint;
}

} // namespace wf
