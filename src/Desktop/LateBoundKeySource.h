#pragma once

#include "Desktop/KeyEventSource.h"
#include "Desktop/KeySourceChoice.h"
#include "Desktop/PortalShortcutKeySource.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace wf {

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
