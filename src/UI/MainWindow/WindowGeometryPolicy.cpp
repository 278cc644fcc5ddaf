#include "UI/MainWindow/WindowGeometryPolicy.h"

#include <algorithm>

namespace wf::WindowGeometryPolicy {

QSize clampedContentSize(QSize size, QSize min, QSize max) {
    return {std::min(std::max(size.width(), min.width()), max.width()),
            std::min(std::max(size.height(), min.height()), max.height())};
}

bool frameRestoreNeedsReset(QSize restored, QSize min, QSize max) {
    return restored.width() < min.width() || restored.width() > max.width() ||
           restored.height() < min.height() || restored.height() > max.height();
}

} // namespace wf::WindowGeometryPolicy
