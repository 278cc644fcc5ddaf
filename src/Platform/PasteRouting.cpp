/*
 * Decides how a synthetic paste reaches the focused window and builds the keystroke object that
 * does it. `makeSystemPasteKeystroke` tries uinput first, then XTest, and on Wayland also a
 * virtual keyboard or the RemoteDesktop portal. On Wayland the routes it found go into one wrapper
 * with a record of what exists; the wrapper asks `choosePasteRoute` again for each paste, because
 * the answer depends on whether an X11 window has the focus. `pasteKeySteps` turns a shortcut into
 * key events.
 */
#include "Logging/AppLog.h"
#include "Platform/KeySourceChoice.h"
#include "Platform/PasteKeystroke.h"

#include <QDBusConnection>
#include <linux/input-event-codes.h>
#include <unistd.h>

namespace wf {

namespace {

// The session's routes behind one keystroke; the route is picked per paste.
class RoutedPasteKeystroke final : public PasteKeystroke {
public:
    RoutedPasteKeystroke(PasteRouteProbe probe, std::function<bool()> isX11WindowFocused,
                         std::unique_ptr<PasteKeystroke> xtest,
                         std::unique_ptr<PasteKeystroke> virtualKeyboard,
                         std::unique_ptr<PasteKeystroke> remoteDesktop)
        : probe_(probe)
        , isX11WindowFocused_(std::move(isX11WindowFocused))
        , xtest_(std::move(xtest))
        , virtualKeyboard_(std::move(virtualKeyboard))
        , remoteDesktop_(std::move(remoteDesktop)) {}

    QString backendName() const override { return pasteRouteName(routeNow()); }

    // Routes by the focus at this moment, not by `prepared_`. False when no route fits or the
    // chosen one reports a failure.
    bool post(PasteShortcut shortcut) override {
        PasteKeystroke* keystroke = keystrokeFor(routeNow());
        return keystroke != nullptr && keystroke->post(shortcut);
    }
    // The route is chosen here, for the paste about to come; `state` asks
    // that route (a poll, without looking at the focus every time).
    void prepare() override {
        // Replaced on each call, and null when no route fits; the queries below then fall back to
        // the route of the moment.
        prepared_ = keystrokeFor(routeNow());
        if (prepared_ != nullptr) {
            prepared_->prepare();
        }
    }
    PasteKeystrokeState state() const override {
        const PasteKeystroke* keystroke = prepared_ != nullptr ? prepared_ : keystrokeFor(routeNow());
        return keystroke != nullptr ? keystroke->state() : PasteKeystrokeState::closed;
    }

    // The limit belongs to the route, since routes can differ in how long they need; the base
    // class's value serves when there is none.
    std::chrono::milliseconds openingLimit() const override {
        const PasteKeystroke* keystroke = prepared_ != nullptr ? prepared_ : keystrokeFor(routeNow());
        return keystroke != nullptr ? keystroke->openingLimit() : PasteKeystroke::openingLimit();
    }
    QString openingNotice() const override {
        const PasteKeystroke* keystroke = prepared_ != nullptr ? prepared_ : keystrokeFor(routeNow());
        return keystroke != nullptr ? keystroke->openingNotice() : QString();
    }

    bool reachesFocusedWindow() const override {
        const PasteKeystroke* keystroke = keystrokeFor(routeNow());
        return keystroke != nullptr && keystroke->reachesFocusedWindow();
    }

private:
    // An empty focus callback counts as "not an X11 window", so on Wayland XTest is then not
    // chosen. The callback runs on every call, which is why the polled queries prefer `prepared_`.
    PasteRoute routeNow() const {
        const bool x11Target = isX11WindowFocused_ && isX11WindowFocused_();
        return choosePasteRoute(probe_, x11Target);
    }
    PasteKeystroke* keystrokeFor(PasteRoute route) const {
        switch (route) {
        case PasteRoute::xtest:
            return xtest_.get();
        case PasteRoute::virtualKeyboard:
            return virtualKeyboard_.get();
        case PasteRoute::remoteDesktop:
            return remoteDesktop_.get();
        // The wrapper holds no uinput keystroke: `makeSystemPasteKeystroke` returns that one
        // directly, without wrapping it.
        case PasteRoute::uinput:
        case PasteRoute::none:
            return nullptr;
        }
        return nullptr;
    }

    // What was found when the object was built. It is not probed again, so only the focus can
    // change the route later.
    PasteRouteProbe probe_;
    std::function<bool()> isX11WindowFocused_;
    std::unique_ptr<PasteKeystroke> xtest_;
    std::unique_ptr<PasteKeystroke> virtualKeyboard_;
    std::unique_ptr<PasteKeystroke> remoteDesktop_;
    // Not owned; points into one of the three keystrokes above or is null.
    PasteKeystroke* prepared_ = nullptr;
};

} // namespace

// Modifiers go down first and come up last, so the main key is pressed and released while they are
// held. Ctrl+Shift+V gives six steps: Ctrl down, Shift down, V down, V up, Shift up, Ctrl up. The
// codes are the kernel's input event codes, which name key positions, not characters.
std::vector<PasteKeyStep> pasteKeySteps(PasteShortcut shortcut) {
    if (shortcut == PasteShortcut::shiftInsert) {
        return {{KEY_LEFTSHIFT, true}, {KEY_INSERT, true}, {KEY_INSERT, false}, {KEY_LEFTSHIFT, false}};
    }
    if (shortcut == PasteShortcut::ctrlShiftV) {
        return {{KEY_LEFTCTRL, true}, {KEY_LEFTSHIFT, true},  {KEY_V, true},
                {KEY_V, false},       {KEY_LEFTSHIFT, false}, {KEY_LEFTCTRL, false}};
    }
    return {{KEY_LEFTCTRL, true}, {KEY_V, true}, {KEY_V, false}, {KEY_LEFTCTRL, false}};
}

// The order of the tests is the order of preference. Example: on Wayland with XTest and a virtual
// keyboard but no uinput, an X11 target gives xtest and any other target gives virtualKeyboard.
PasteRoute choosePasteRoute(const PasteRouteProbe& probe, bool targetIsX11Window) {
    if (probe.uinputWritable) {
        return PasteRoute::uinput;
    }
    // In a Wayland session XTest events come from Xwayland and reach only X11 windows, hence the
    // extra condition there.
    if (probe.xtest && (!probe.waylandSession || targetIsX11Window)) {
        return PasteRoute::xtest;
    }
    // The two routes below exist only for Wayland, so a plain X11 session without XTest ends here.
    if (!probe.waylandSession) {
        return PasteRoute::none;
    }
    if (probe.virtualKeyboard) {
        return PasteRoute::virtualKeyboard;
    }
    if (probe.remoteDesktop) {
        return PasteRoute::remoteDesktop;
    }
    return PasteRoute::none;
}

QString pasteRouteName(PasteRoute route) {
    switch (route) {
    case PasteRoute::uinput:
        return QStringLiteral("uinput");
    case PasteRoute::xtest:
        return QStringLiteral("xtest");
    case PasteRoute::virtualKeyboard:
        return QStringLiteral("virtual-keyboard");
    case PasteRoute::remoteDesktop:
        return QStringLiteral("remote-desktop");
    case PasteRoute::none:
        return QStringLiteral("none");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new route lacks its case.
    return QStringLiteral("none");
}

// Finds out what is available without keeping anything: the XTest and virtual keyboard objects are
// made only to see whether that works and are destroyed at once. For uinput the write permission
// alone is tested.
PasteRouteProbe probePasteRoutes() {
    PasteRouteProbe probe;
    probe.uinputWritable = ::access("/dev/uinput", W_OK) == 0;
    probe.waylandSession = isWaylandSession();
    probe.xtest = makeXTestPasteKeystroke() != nullptr;
    if (probe.waylandSession) {
        probe.virtualKeyboard = makeVirtualKeyboardPasteKeystroke() != nullptr;
        probe.remoteDesktop = hasRemoteDesktopPortal();
    }
    return probe;
}

std::unique_ptr<PasteKeystroke> makeSystemPasteKeystroke(std::function<bool()> isX11WindowFocused,
                                                         PortalTokenStore tokens) {
    // A working uinput keystroke ends the search, so the focus callback and the token store stay
    // unused.
    if (auto uinput = makeUinputPasteKeystroke()) {
        return uinput;
    }
    PasteRouteProbe probe;
    probe.waylandSession = isWaylandSession();
    auto xtest = makeXTestPasteKeystroke();
    probe.xtest = xtest != nullptr;
    // Outside Wayland there is nothing to choose between; the result is null when XTest is missing
    // too.
    if (!probe.waylandSession) {
        return xtest;
    }
    std::unique_ptr<PasteKeystroke> virtualKeyboard = makeVirtualKeyboardPasteKeystroke();
    std::unique_ptr<PasteKeystroke> remoteDesktop;
    // The portal is only a substitute for a missing virtual keyboard, so the two are never held
    // together here.
    if (!virtualKeyboard && hasRemoteDesktopPortal()) {
        remoteDesktop = makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), std::move(tokens));
    }
    // The flags have to be set before the pointers are moved into the wrapper, and they must agree
    // with them: a flag without its object would select a null keystroke.
    probe.virtualKeyboard = virtualKeyboard != nullptr;
    probe.remoteDesktop = remoteDesktop != nullptr;
    AppLog::systemLog(
        AppLog::Category::inject, AppLog::Level::info,
        QStringLiteral("paste routes on Wayland: xtest %1, virtual-keyboard %2, remote-desktop %3")
            .arg(int(probe.xtest))
            .arg(int(probe.virtualKeyboard))
            .arg(int(probe.remoteDesktop)));
    if (!probe.xtest && !probe.virtualKeyboard && !probe.remoteDesktop) {
        return nullptr;
    }
    return std::make_unique<RoutedPasteKeystroke>(probe, std::move(isX11WindowFocused), std::move(xtest),
                                                  std::move(virtualKeyboard), std::move(remoteDesktop));
}

} // namespace wf
