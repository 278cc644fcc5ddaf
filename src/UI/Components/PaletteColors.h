#pragma once

#include "UI/Components/Palette.h"

#include <QColor>
#include <QPalette>

namespace wf {

// A shared colour for drawing: fixed colours as they are, desktop colours
// from the widget's palette (or a fixed counterpart where a palette has none).
QColor toQColor(const PaletteColor& color, const QPalette& palette = QPalette());

} // namespace wf
