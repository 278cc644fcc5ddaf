#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace wf {

// The kind of graphical session this process runs in and the desktop that
// runs it, read from its environment.
struct DisplaySession {
    enum class Kind { none, x11, wayland };
    // The desktops whose ways this application knows (their portal's dialogs,
    // where the user binds a key); every other one is `other`.
    enum class Desktop { other, gnome, kde, sway };

    Kind kind = Kind::none;
    // A Wayland session whose X server (Xwayland) is reachable through DISPLAY:
    // X11 requests reach only the X11 windows of the session.
    bool xwayland = false;
    Desktop desktop = Desktop::other;

    bool isWayland() const { return kind == Kind::wayland; }
    bool operator==(const DisplaySession&) const = default;
};

// An environment variable's value; empty when unset.
using EnvironmentLookup = std::function<QString(const char* name)>;

// Wayland when XDG_SESSION_TYPE says so, or when it is unset and WAYLAND_DISPLAY
// is; X11 when XDG_SESSION_TYPE is "x11" or only DISPLAY is set. The desktop
// is the first name in XDG_CURRENT_DESKTOP's colon-separated list (such as
// "ubuntu:GNOME") that is one of the known ones, in any case.
DisplaySession displaySessionFrom(const EnvironmentLookup& environment);
DisplaySession currentDisplaySession();
// currentDisplaySession().isWayland().
bool isWaylandSession();

// The Qt platform plugin to choose before the application object exists:
// "xcb" on a Wayland session with an X display, so the windows run through
// Xwayland (the overlay stays unfocused where it belongs, the clipboard and
// the paste keystroke work as on X11). None when the user chose a plugin
// (QT_QPA_PLATFORM, -platform on the command line) or there is no X display.
std::optional<QByteArray> preferredQtPlatform(const EnvironmentLookup& environment, int argc,
                                              const char* const* argv);

// Sets QT_QPA_PLATFORM to preferredQtPlatform() when there is one.
void choosePreferredQtPlatform(int argc, char** argv);

} // namespace wf
