#pragma once

#include "Platform/KeyEventSource.h"

#include <memory>

namespace wf {

// Whether this process may read the keyboard for the push-to-talk hotkey:
// some keyboard event device is readable (a udev "uaccess" rule, or the
// "input" group after a new login), or the X11 fallback works (a display in
// $DISPLAY with the XInput 2 extension). Only reads the state; asks nobody.
// Any thread; opens and closes the devices and the display connection.
bool isInputAccessTrusted();

// Whether the X server named by $DISPLAY can be reached and offers XInput 2.
bool hasUsableXInput2Display();

// A key source that picks its backend when it is started, not when it is
// made: evdev when a keyboard device is readable by then, else XInput 2, else
// nothing (start fails). So a grant that arrives after start-up is used by
// the first start that follows it. Same threads as KeyEventSource.
std::unique_ptr<KeyEventSource> makeLateBoundSystemKeySource();

} // namespace wf
