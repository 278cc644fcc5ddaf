#pragma once

#include "UI/Components/ColorContrast.h"
#include "UI/Components/Palette.h"

#include <QColor>
#include <QPalette>

namespace wf {

// A shared colour for drawing: fixed colours as they are, desktop colours
// from the widget's palette (or a fixed counterpart where a palette has none).
QColor toQColor(const PaletteColor& color, const QPalette& palette = QPalette());

// A badge tinted `tint` over `palette`'s window colour: the fill is the tint
// at 18 %, the text the tint made to stand at least 3:1 on that fill.
struct BadgeColors {
    QColor fill;
    QColor text;
};
BadgeColors badgeColors(const PaletteColor& tint, const QPalette& palette);

// Text in `color` as it stands on `palette`'s window and base colours: a
// colour of the palette's own (the label and secondary label colours) is
// laid over the window colour and made to stand at least 3:1 on both, so a
// caption reads in a dark palette as in a light one; a fixed colour is kept.
QColor textColor(const PaletteColor& color, const QPalette& palette);

} // namespace wf
