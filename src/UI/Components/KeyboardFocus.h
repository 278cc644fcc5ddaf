#pragma once

class QApplication;
class QWidget;

namespace wf {

// Puts the Tab chain of `container`'s controls in the order its layouts show
// them, right after `container`'s own place in the window's chain. A view
// that builds parts of itself anew (cards rebuilt on a state change) calls
// it afterwards: Qt appends new widgets at the end of the window's chain,
// far from where they stand on screen.
void chainTabOrderInLayout(QWidget* container);

// Combo boxes take the mouse wheel only while they have the keyboard focus;
// over an unfocused one the wheel scrolls the page beneath. One filter for
// the whole application; installing it again does nothing.
void installComboWheelGuard(QApplication* app);

} // namespace wf
