#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace wf {

// The application whose window has the focus, as the display server reports it.
struct FrontmostApplication {
    // The window's WM_CLASS class name ("firefox", "Gnome-terminal"), else its
    // instance name; none when the window sets neither.
    std::optional<QString> identifier;
    // The process name of the window's owner (_NET_WM_PID), else the WM_CLASS
    // class name.
    std::optional<QString> name;
    std::optional<std::int64_t> pid;

    bool operator==(const FrontmostApplication&) const = default;
};

// Asks the X server for the active window (_NET_ACTIVE_WINDOW on the root
// window) and reads its WM_CLASS and _NET_WM_PID. None when there is no X
// display, the session is a Wayland session (where X only knows its own
// clients), no window is active or the window vanished meanwhile. Opens its
// own short-lived connection on every call; any thread.
std::optional<FrontmostApplication> x11FrontmostApplication();

} // namespace wf
