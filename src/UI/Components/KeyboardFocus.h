#pragma once

class QAbstractButton;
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
// - a flat push button shows its frame while it has the focus;
// - Return presses a focused push button, in dialogs and outside them.
void installInputGuards(QApplication* app);

// A segment of a segmented picker: the checked one is drawn in the palette's
// highlight colours, so it stands out in light and dark palettes alike and
// follows a change of palette.
void markAsSegment(QAbstractButton* button);

} // namespace wf
