/*
 * Computes the main window's size limits and its place on a screen from plain sizes and
 * rectangles, without touching a window.
 */
#include "UI/MainWindow/WindowGeometryPolicy.h"

#include <algorithm>

namespace wf::WindowGeometryPolicy {

QSize minContentAt(double scale) {
    // Written as a negation so that NaN, zero and negative scales also end here, before the
    // division.
    if (!(scale > 1.0)) {
        return minContent;
    }
    return {static_cast<int>(narrowScreenHalf / scale), static_cast<int>(minContent.height() / scale)};
}

QSize clampedContentSize(QSize size, QSize min, QSize max) {
    return {std::min(std::max(size.width(), min.width()), max.width()),
            std::min(std::max(size.height(), min.height()), max.height())};
}

bool frameRestoreNeedsReset(QSize restored, QSize min, QSize max) {
    return restored.width() < min.width() || restored.width() > max.width() ||
           restored.height() < min.height() || restored.height() > max.height();
}

QRect fittedFrame(QRect frame, QRect available, QMargins decoration) {
    const QRect room = available.marginsRemoved(decoration);
    if (room.isEmpty() || !frame.isValid()) {
        return frame;
    }
    // Shrinking comes first: std::clamp below needs a lower bound that is not above the upper one.
    const QSize size = frame.size().boundedTo(room.size());
    // QRect::right() is the last pixel inside, hence the + 1.
    const int x = std::clamp(frame.x(), room.left(), room.right() + 1 - size.width());
    const int y = std::clamp(frame.y(), room.top(), room.bottom() + 1 - size.height());
    return {QPoint(x, y), size};
}

} // namespace wf::WindowGeometryPolicy
