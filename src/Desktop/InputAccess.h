#pragma once

#include "Desktop/KeySourceChoice.h"
#include "Desktop/LateBoundKeySource.h"
#include "Desktop/PasteKeystroke.h"

namespace wf {

// What the push-to-talk hotkey can hear in this session.
enum class KeyboardAccess {
    full,            // a readable keyboard device (any session), or XInput 2 on an X11 session
    globalShortcuts, // Wayland: the desktop's global-shortcuts portal reports the chord's press and release
    x11WindowsOnly,  // Wayland: XInput 2 on Xwayland hears keys only while an X11 window has the focus
    none,
};

// What the hotkey hears with the key source `chooseKeySource` takes for this
// process's probe: devices, display, session; the portal's part is what
// setGlobalShortcutsAvailable() last said. Any thread; opens and closes the
// devices and the display connection.
KeyboardAccess currentKeyboardAccess();
// Set by the late-bound system key source once the desktop's global-shortcuts
// portal holds the chord, cleared when the portal refuses or lets go of it.
// Any thread.
void setGlobalShortcutsAvailable(bool available);
// What the hotkey hears with the key source a start settled on.
KeyboardAccess keyboardAccessOf(KeySourceKind keySource, bool waylandSession);
// "full", "global-shortcuts", "x11-windows-only" or "none", for the log.
const char* keyboardAccessName(KeyboardAccess access);

// Whether this process may read the keyboard for the push-to-talk hotkey in
// every window: some keyboard event device is readable (a udev "uaccess"
// rule, or the "input" group after a new login), the X11 fallback works on an
// X11 session (a display in $DISPLAY with the XInput 2 extension), or the
// desktop's global-shortcuts portal holds the chord. On a Wayland session
// Xwayland's XInput 2 alone does not count: it hears only X11 windows. Only
// reads the state; asks nobody. Any thread.
bool isInputAccessTrusted();

// Whether the X server named by $DISPLAY can be reached and offers XInput 2.
bool hasUsableXInput2Display();

// What this session offers for push-to-talk and paste, for the access
// check and its alert to state.
struct InputCapabilities {
    KeySourceKind keySource = KeySourceKind::none;
    // Holding the chord works whatever window has the focus; without it the
    // toggle command bound as a desktop shortcut is the way to dictate.
    bool holdWorksEverywhere = false;
    PasteRouteProbe paste;
};
// With the key source a start settled on; the paste routes probed now (opens
// devices, displays and bus connections, asks nobody).
InputCapabilities inputCapabilities(KeySourceKind keySource);

} // namespace wf
