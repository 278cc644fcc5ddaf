#pragma once

#include "Desktop/DisplaySession.h"

#include <QString>

namespace wf {

// Where the push-to-talk hotkey can read the keyboard in this session.
enum class KeySourceKind {
    evdev,          // readable keyboard devices: every window, any session
    portalShortcut, // the desktop's GlobalShortcuts portal (Wayland)
    xinput2,        // the X server in $DISPLAY: on Wayland only while an X11 window has the focus
    none,
};

// What the session offers, as probed.
struct KeySourceProbe {
    bool keyboardDeviceReadable = false;
    bool waylandSession = false;
    bool portalShortcuts = false;
    bool x11Display = false;

    bool operator==(const KeySourceProbe&) const = default;
};

// The first usable source in the order: keyboard devices, the portal (on a
// Wayland session), XInput 2.
KeySourceKind chooseKeySource(const KeySourceProbe& probe);

// Whether the source sees press and release whatever window has the focus:
// only then does holding the chord work everywhere. Without it the toggle
// command bound as a desktop shortcut is the way to dictate.
bool holdsEverywhere(KeySourceKind kind, bool waylandSession);

// "evdev", "portal", "xinput2", "none"; for the log.
QString keySourceKindName(KeySourceKind kind);

} // namespace wf
