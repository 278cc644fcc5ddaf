#pragma once

#include <cstdint>
#include <functional>
#include <optional>

struct xcb_connection_t;

namespace wf {

// What the X server says about the focus at one moment.
struct X11FocusFacts {
    std::uint32_t active = 0;     // _NET_ACTIVE_WINDOW on the root window; 0 where none is named
    bool xwayland = false;        // the X server is a Wayland session's Xwayland
    std::uint32_t inputFocus = 0; // the X server's input focus: 0 none, 1 pointer root
    std::uint32_t root = 0;
};

// The X11 window that has the focus, by the one rule the frontmost lookup and
// the fetch watch both follow: the window named active; on Xwayland, where
// none is named, the client window (`managedClientOf`: the window or an
// ancestor a window manager marked as managed) that holds the input focus.
// sway and KWin name none for a moment while the focus passes between two
// X11 windows, after the next one got the input focus; while a native window
// has the focus, the input focus is none or a window of the compositor's
// own that no client window holds (KWin, mutter). None: no X11 window has
// the focus (on Xwayland a native window has it).
std::optional<std::uint32_t>
focusedX11WindowFrom(const X11FocusFacts& facts,
                     const std::function<std::optional<std::uint32_t>(std::uint32_t)>& managedClientOf);

// The same asked of the X server now, on `connection` (null: a connection of
// its own to the display in $DISPLAY); none without a display. The
// connection's thread.
std::optional<std::uint32_t> x11FocusedWindow(xcb_connection_t* connection = nullptr);

} // namespace wf
