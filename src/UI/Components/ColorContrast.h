#pragma once

#include <QColor>
#include <QPalette>

namespace wf {

// The contrast ratio of two colours by their relative luminance (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

// `color` (opaque), made lighter (on a dark `background`) or darker (on a
// light one), keeping its hue, until it stands at least `ratio` against
// `background`; a colour that already does is returned as it is.
QColor readableOn(QColor color, const QColor& background, double ratio = 3.0);

// What `color` at its opacity looks like over the opaque `background`.
QColor over(const QColor& color, const QColor& background);

// The colour the bundled symbol icons are drawn in for `palette`'s group
// `group`: their own grey where it stands at least 3:1 against the window
// and base colours, else a lighter (or darker) one that does; faded for the
// disabled group.
QColor symbolTint(const QPalette& palette, QPalette::ColorGroup group = QPalette::Active);

} // namespace wf
