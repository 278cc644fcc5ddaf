#pragma once

#include <optional>

namespace wf {

// What the X server says about this process's own windows at the moment of
// the call, asked on the GUI toolkit's own connection. The toolkit learns of
// a change only from the events it has handled, and keeps its window active
// for a while after the focus left it (in case the focus comes straight
// back): right after the compositor or the window manager moved the focus
// elsewhere, the toolkit still names its own window. The server knows at
// once. A window of this process is one made on that connection. None when
// the application does not run on X11, or the server gave no answer. GUI
// thread.

// Whether the keyboard focus is on a window of this process. None where the
// focus follows the pointer; false where no X window has the focus (on a
// Wayland session a native window has it then).
std::optional<bool> x11FocusOnOwnWindow();

// Whether the selection named `selection` ("CLIPBOARD", "PRIMARY") is owned by
// a window of this process: what a program that pastes it now gets comes
// from here. The toolkit hears of a new owner only once it has handled the
// event that says so.
std::optional<bool> x11SelectionOwnedHere(const char* selection);

} // namespace wf
