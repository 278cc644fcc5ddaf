#pragma once

#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDBusConnection;

namespace wf {

// The paste shortcut a synthetic key press sends: Ctrl+V, Ctrl+Shift+V for
// terminal emulators, where Ctrl+V means something else, and Shift+Insert
// for the terminals that paste only the primary selection (xterm, urxvt).
enum class PasteShortcut { ctrlV, ctrlShiftV, shiftInsert };

// One key of a paste shortcut, as a Linux input key code (evdev). Keycodes,
// not characters: the session's layout (QWERTZ, umlauts) cannot change them.
struct PasteKeyStep {
    std::uint16_t code = 0;
    bool down = false;

    bool operator==(const PasteKeyStep&) const = default;
};
// Left Ctrl (and left Shift) down, V down and up, then the modifiers up;
// Shift+Insert likewise.
std::vector<PasteKeyStep> pasteKeySteps(PasteShortcut shortcut);

// How far a paste keystroke's route is from sending.
enum class PasteKeystrokeState {
    ready,   // a post now sends at once
    opening, // the route is being set up; the desktop may be asking its user
    closed,  // not set up: not yet asked for, refused by the desktop, or ended
    // The desktop's user said no: not asked again while this process runs.
    declined,
};

// Posts a synthetic paste shortcut to whatever has the keyboard focus.
// Called on the GUI thread.
class PasteKeystroke {
public:
    virtual ~PasteKeystroke() = default;
    // "uinput", "xtest", "remote-desktop" or "virtual-keyboard"; for the log.
    virtual QString backendName() const = 0;
    // Sends the shortcut now. False when not every key went out (the route
    // is not ready, or its device or connection failed; the reason is
    // logged): the target then got no paste, or a broken one.
    [[nodiscard]] virtual bool post(PasteShortcut shortcut) = 0;
    // Starts setting the route up where it needs that before a post: a
    // desktop session, whose desktop may ask its user first. Returns at once;
    // a closed route tries again. `state` tells how far it is.
    virtual void prepare() {}
    // `prepare` for a paste the user asked for at `askedAt`. A route whose
    // desktop asked its user in a dialog that then ran out unanswered does
    // not ask again for a paste asked for before that (one that waited
    // behind it): only a later paste brings the dialog back.
    virtual void prepareFor(std::chrono::steady_clock::time_point askedAt) {
        (void)askedAt;
        prepare();
    }
    virtual PasteKeystrokeState state() const { return PasteKeystrokeState::ready; }
    // How long a paste waits for the route to open. A route whose desktop
    // asks its user waits as long as a user may take to read the dialog.
    virtual std::chrono::milliseconds openingLimit() const { return std::chrono::milliseconds(3000); }
    // What the user is told while a paste waits for the route to open: the
    // dialog the desktop shows and what to answer there. Empty: nothing to say.
    virtual QString openingNotice() const { return {}; }
    // Whether a paste posted now can reach the window that has the focus. A
    // Wayland session may reach X11 windows only: a native window then gets
    // nothing, and the text must go elsewhere.
    virtual bool reachesFocusedWindow() const { return true; }
};

// Where the restore token of a desktop session is kept between runs (the
// secret store: whoever holds it may type into every window without asking).
struct PortalTokenStore {
    std::function<std::optional<QString>()> load;
    std::function<void(const QString&)> save;
};

// The routes a paste keystroke can take, in the order they are preferred.
enum class PasteRoute {
    uinput,          // /dev/uinput: every window in any session
    xtest,           // X11 windows: an X11 session, or Xwayland's windows
    virtualKeyboard, // wlroots compositors: the virtual-keyboard protocol
    remoteDesktop,   // the RemoteDesktop portal's keyboard (GNOME, KDE)
    none,
};
// Which routes a session offers, one field per route; the table in
// `PasteRouting.cpp` names each route's field.
struct PasteRouteProbe {
    bool uinputWritable = false;
    bool waylandSession = false;
    bool xtest = false;
    bool virtualKeyboard = false;
    bool remoteDesktop = false;

    // The field of `route` (through the table); none is never offered.
    bool offers(PasteRoute route) const;
    void setOffers(PasteRoute route, bool offered);
};
// The route for a paste into the focused window: the first route in the order
// they are preferred (`PasteRouting.cpp` lists them in one table, each with
// the sessions it serves, its name, its probe and its factory) that the probe
// offers, that serves the session and reaches the target; none when no route
// does.
PasteRoute choosePasteRoute(const PasteRouteProbe& probe, bool targetIsX11Window);
// "uinput", "xtest", "virtual-keyboard", "remote-desktop", "none".
QString pasteRouteName(PasteRoute route);

// A virtual keyboard through /dev/uinput; none when the device cannot be
// opened for writing or refuses the set-up.
std::unique_ptr<PasteKeystroke> makeUinputPasteKeystroke();
// The XTest extension of the X server named by DISPLAY; none without an X
// display (a Wayland session without Xwayland) or without the extension.
std::unique_ptr<PasteKeystroke> makeXTestPasteKeystroke();
// The virtual-keyboard protocol of the Wayland compositor in WAYLAND_DISPLAY;
// none when the compositor does not offer it.
std::unique_ptr<PasteKeystroke> makeVirtualKeyboardPasteKeystroke();
// How long the user has to answer the desktop's dialog for the keyboard
// session: a paste waits that long (its opening limit), and a dialog still
// unanswered when the paste stops waiting is closed, so the next paste asks
// again (a paste asked for before that, see `prepareFor`, does not).
inline constexpr std::chrono::milliseconds remoteDesktopConsentWait{120'000};
// The RemoteDesktop portal's keyboard. `prepare` opens the session (the
// desktop may ask the user then, until `consentWait` after `prepare`, the
// time the portal took to open the session included), which is kept for
// the run, or until the portal ends it; a post before it is open sends
// nothing. Where the portal can persist a session, its restore token goes to
// `tokens`.
std::unique_ptr<PasteKeystroke>
makeRemoteDesktopPasteKeystroke(const QDBusConnection& bus, PortalTokenStore tokens,
                                std::chrono::milliseconds consentWait = remoteDesktopConsentWait);
// Whether the session's desktop portal may offer RemoteDesktop: it says it
// does, or it did not answer in time (a portal still starting, at login say;
// the keyboard session finds out when it opens).
bool hasRemoteDesktopPortal();

// What this session offers, probed now.
PasteRouteProbe probePasteRoutes();

// The routes of this session behind one keystroke, chosen per paste with
// `isX11WindowFocused` (Xwayland's active window; absent: never). Null when no
// route exists at all: then nothing can be pasted and the text goes to the
// result sheet.
std::unique_ptr<PasteKeystroke> makeSystemPasteKeystroke(std::function<bool()> isX11WindowFocused = {},
                                                         PortalTokenStore tokens = {});

} // namespace wf
