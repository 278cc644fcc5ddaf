#pragma once

#include "UI/Components/ColorContrast.h"

#include <QColor>
#include <QImage>
#include <QWidget>
#include <algorithm>
#include <map>

namespace wf::test {

// How a button's label reads as it is drawn: the colour most of the button's
// inside shows (its fill) and, of the pixels inside, the one that stands
// farthest from it (the core of the label's strokes). `inset` keeps the
// frame out, in device-independent pixels.
struct DrawnLabel {
    QColor fill;
    QColor text;
    double contrast = 0;
};

inline DrawnLabel drawnLabel(QWidget* button, int inset = 3) {
    const QImage image = button->grab().toImage();
    const double ratio = image.devicePixelRatio();
    const int edge = static_cast<int>(inset * ratio);
    std::map<QRgb, int> seen;
    for (int y = edge; y < image.height() - edge; ++y) {
        for (int x = edge; x < image.width() - edge; ++x) {
            ++seen[image.pixel(x, y)];
        }
    }
    DrawnLabel drawn;
    const auto most = std::max_element(seen.begin(), seen.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most == seen.end()) {
        return drawn;
    }
    drawn.fill = QColor::fromRgb(most->first);
    for (const auto& [pixel, count] : seen) {
        const double contrast = contrastRatio(QColor::fromRgb(pixel), drawn.fill);
        if (contrast > drawn.contrast) {
            drawn.contrast = contrast;
            drawn.text = QColor::fromRgb(pixel);
        }
    }
    return drawn;
}

} // namespace wf::test
