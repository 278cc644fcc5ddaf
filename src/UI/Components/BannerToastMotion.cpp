/*
 * Computes the toast's geometry and opacity from plain numbers, with no state: restingFrame()
 * gives the end position, at() the way there.
 */
#include "UI/Components/BannerToastMotion.h"

#include <algorithm>
#include <cmath>

namespace wf::BannerToastMotion {

QEasingCurve easing() {
    return QEasingCurve(QEasingCurve::InOutQuad);
}

QRect restingFrame(QSize area, int maxWidth, int cardHeight) {
    // In an area 400 wide with maxWidth 480 the width is 400 - 32 = 368, so x is 16.
    const int width = std::max(0, std::min(maxWidth, area.width() - 2 * sideInset));
    return {(area.width() - width) / 2, topInset, width, std::max(0, cardHeight)};
}

Frame at(const QRect& resting, double progress) {
    const double eased = easing().valueForProgress(std::clamp(progress, 0.0, 1.0));
    // From just above the top edge (its bottom at 0) down to its place.
    const int hidden = -resting.height();
    // Height 48 resting at y 8, halfway: -48 + 56 * 0.5 = -20.
    const int y = static_cast<int>(std::lround(hidden + (resting.y() - hidden) * eased));
    return {QRect(QPoint(resting.x(), y), resting.size()), eased};
}

} // namespace wf::BannerToastMotion
