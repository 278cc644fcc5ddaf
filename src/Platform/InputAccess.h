#pragma once

#include "Platform/KeyEventSource.h"
#include "Platform/KeySourceChoice.h"
#include "Platform/PasteKeystroke.h"
#include "Platform/PortalShortcutKeySource.h"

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

// What this session offers the hotkey right now: keyboard devices, the
// session type, the GlobalShortcuts portal, an X display with XInput 2.
// Opens and closes the devices, the display and a bus connection.
KeySourceProbe probeKeySources();

// What this session offers for push-to-talk and paste, for the access
// check and its alert to state.
struct InputCapabilities {
    KeySourceProbe keys;
    KeySourceKind keySource = KeySourceKind::none;
    // Holding the chord works whatever window has the focus; without it the
    // toggle command bound as a desktop shortcut is the way to dictate.
    bool holdWorksEverywhere = false;
    PasteRouteProbe paste;
};
// Probed now; opens devices, displays and bus connections, asks nobody.
InputCapabilities probeInputCapabilities();

// A key source that picks its backend when it is started, not when it is
// made, in the order of chooseKeySource: evdev when a keyboard device is
// readable by then, else on Wayland the GlobalShortcuts portal with the chord
// `portalChord` gives, else XInput 2, else nothing (start fails). So a grant
// that arrives after start-up is used by the first start that follows it.
// Same threads as KeyEventSource (the portal's events come on its thread).
std::unique_ptr<KeyEventSource> makeLateBoundSystemKeySource(PortalShortcutChordProvider portalChord = {});

} // namespace wf
