#pragma once

#include "Desktop/KeyEventSource.h"
#include "Desktop/KeySourceChoice.h"
#include "Desktop/PasteKeystroke.h"
#include "Desktop/PortalShortcutKeySource.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace wf {

// What the push-to-talk hotkey can hear in this session.
enum class KeyboardAccess {
    full,            // a readable keyboard device (any session), or XInput 2 on an X11 session
    globalShortcuts, // Wayland: the desktop's global-shortcuts portal reports the chord's press and release
    x11WindowsOnly,  // Wayland: XInput 2 on Xwayland hears keys only while an X11 window has the focus
    none,
};

// What decides the access, as read from the system.
struct KeyboardAccessProbe {
    bool keyboardDevice = false; // some keyboard event device is readable
    bool xinput2 = false;        // the display in $DISPLAY offers XInput 2
    bool waylandSession = false;
    bool globalShortcuts = false; // the portal has taken the chord
};

KeyboardAccess keyboardAccessFrom(const KeyboardAccessProbe& probe);
// The probe of this process: devices, display, session; the portal's part is
// what setGlobalShortcutsAvailable() last said. Any thread; opens and closes
// the devices and the display connection.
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

// What a start of the system key source settled on: at once for keyboard
// devices and XInput 2, once the desktop answered for its shortcut portal
// (bound; or refused, silent too long, and XInput 2 or nothing took over).
// Main thread.
using KeySourceSettledHandler = std::function<void(KeySourceKind)>;

// When the portal did not answer within `settleBound` at a start (a portal
// the bus is still starting on a busy machine), XInput 2 stands in and the
// portal is asked again after each of `delays` in turn, until it binds the
// chord (then it takes over: the hotkey is heard in every window). A portal
// asked again that refuses is asked again like a silent one; after the last
// wait the start settles on XInput 2 once more, for the rest of the run.
struct PortalShortcutRetry {
    std::chrono::milliseconds settleBound = portalShortcutSettleBound;
    std::vector<std::chrono::milliseconds> delays{std::chrono::seconds(15), std::chrono::seconds(30),
                                                  std::chrono::minutes(1), std::chrono::minutes(2),
                                                  std::chrono::minutes(5)};
    // After a binding, how long the portal has to deliver a press of the chord
    // that XInput 2 heard in an X11 window before it counts as not delivering.
    std::chrono::milliseconds proofWait{3000};
};
// Why the hotkey hears only the X11 windows (or, `none`, nothing of that
// kind) while the desktop's shortcut portal is in play. Any thread.
enum class PortalShortcutWait {
    none,
    askedAgain,   // it did not answer in time and is asked again after a wait
    userAsked,    // its binding waits for the desktop's user (a dialog of the desktop's)
    unproven,     // a retry bound the chord; no activation of it has reached this process yet
    gaveUp,       // the last retry ended without a binding: X11 windows for the rest of the run
    notDelivered, // bound, but a press heard in an X11 window did not come through the portal
};
PortalShortcutWait portalShortcutWait();
// Whether XInput 2 stands in for a portal that is to be asked again. Any thread.
bool portalShortcutAskedAgain();

// A key source that picks its backend when it is started, not when it is
// made, in the order of chooseKeySource: evdev when a keyboard device is
// readable by then, else on Wayland the GlobalShortcuts portal with the chord
// `portalChord` gives, else XInput 2, else nothing (start fails). So a grant
// that arrives after start-up is used by the first start that follows it.
// The portal settles its binding after the start; until it holds the chord
// (its binding may wait for the desktop's user to answer a dialog) and has
// delivered it once, XInput 2 hears the X11 windows beside it (a key held by
// both counts once), and stops being heard the moment the portal delivers.
// A binding whose portal does not deliver a press XInput 2 heard within the
// retry's proof wait settles on XInput 2 (the X11 windows), until the portal
// does deliver. Where the portal refuses the chord (or has
// not opened its session within the retry's settle bound), XInput 2 takes over
// on the main thread (or, without a display, the loss is reported), and
// later starts with a refused chord skip the portal. Each start that succeeds
// tells `onSettled` what it settled on, unless it was stopped first.
// Same threads as KeyEventSource (the portal's events come on its thread).
std::unique_ptr<KeyEventSource> makeLateBoundSystemKeySource(PortalShortcutChordProvider portalChord = {},
                                                             KeySourceSettledHandler onSettled = {},
                                                             PortalShortcutRetry retry = {});

} // namespace wf
