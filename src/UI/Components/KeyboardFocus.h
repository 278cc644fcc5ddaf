#pragma once

#include "UI/Components/ColorContrast.h"

#include <QColor>
#include <QPalette>

class QAbstractButton;
class QPushButton;
class QApplication;
class QWidget;

namespace wf {

// Puts the Tab chain of `container`'s controls in the order its layouts show
// them, right after `container`'s own place in the window's chain. A view
// that builds parts of itself anew (cards rebuilt on a state change) calls
// it afterwards: Qt appends new widgets at the end of the window's chain,
// far from where they stand on screen.
void chainTabOrderInLayout(QWidget* container);

// One filter for the whole application; installing it again does nothing:
// - combo boxes take the mouse wheel only while they have the keyboard
//   focus; over an unfocused one the wheel scrolls the page beneath;
// - the window rules of installWindowGuards() (a modal window takes the
//   keyboard when it opens), and popups listed for assistive technology
//   (exposePopupsToAccessibility());
// - a flat push button shows its frame while it has the focus;
// - Return and Enter press a focused push or tool button, in dialogs and
//   outside them.
void installInputGuards(QApplication* app);

// A segment of a segmented picker: the checked one is drawn in the colours
// of checkedSegmentColors(), so it stands out in light and dark palettes
// alike and follows a change of palette.
void markAsSegment(QAbstractButton* button);

// Makes `button` its dialog's default button (Return presses it) and shows
// that by a fill in the checked segment's colours, not by the style's
// default frame, which looks like the focus frame: the default button looks
// focused only while it has the focus.
void markAsDefaultAction(QPushButton* button);

// The checked segment's fill and text in `palette`'s group `group`: the
// highlight colour, made lighter (on a dark button colour) or darker (on a
// light one) until it stands at least 3:1 against the unchecked segments'
// button colour; the palette's highlighted text on it while that stands at
// least 4.5:1, else white or black, whichever reads better.
struct SegmentColors {
    QColor fill;
    QColor text;
};
SegmentColors checkedSegmentColors(const QPalette& palette, QPalette::ColorGroup group);

} // namespace wf
