#include "Desktop/KeySourceChoice.h"
#include "Desktop/PasteKeystroke.h"
#include "Logging/AppLog.h"

#include <QDBusConnection>
#include <linux/input-event-codes.h>
#include <map>
#include <unistd.h>

namespace wf {

namespace {

using RouteKeystrokes = std::map<PasteRoute, std::unique_ptr<PasteKeystroke>>;

// Whether `route` can be taken in this session, probed now.
bool routeAvailable(PasteRoute route) {
    switch (route) {
    case PasteRoute::uinput:
        return ::access("/dev/uinput", W_OK) == 0;
    case PasteRoute::xtest:
        return makeXTestPasteKeystroke() != nullptr;
    case PasteRoute::virtualKeyboard:
        return makeVirtualKeyboardPasteKeystroke() != nullptr;
    case PasteRoute::remoteDesktop:
        return hasRemoteDesktopPortal();
    case PasteRoute::none:
        return false;
    }
    return false;
}

// The keystroke of `route`; none where the session does not offer it.
std::unique_ptr<PasteKeystroke> makeRouteKeystroke(PasteRoute route, PortalTokenStore& tokens) {
    switch (route) {
    case PasteRoute::uinput:
        return makeUinputPasteKeystroke();
    case PasteRoute::xtest:
        return makeXTestPasteKeystroke();
    case PasteRoute::virtualKeyboard:
        return makeVirtualKeyboardPasteKeystroke();
    case PasteRoute::remoteDesktop:
        return hasRemoteDesktopPortal()
                   ? makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), std::move(tokens))
                   : nullptr;
    case PasteRoute::none:
        return nullptr;
    }
    return nullptr;
}

// The session's routes behind one keystroke; the route is picked per paste.
class RoutedPasteKeystroke final : public PasteKeystroke {
public:
    RoutedPasteKeystroke(PasteRouteProbe probe, std::function<bool()> isX11WindowFocused,
                         RouteKeystrokes keystrokes)
        : probe_(probe)
        , isX11WindowFocused_(std::move(isX11WindowFocused))
        , keystrokes_(std::move(keystrokes)) {}

    QString backendName() const override { return pasteRouteName(routeNow()); }

    bool post(PasteShortcut shortcut) override {
        PasteKeystroke* keystroke = keystrokeFor(routeNow());
        return keystroke != nullptr && keystroke->post(shortcut);
    }
    // The route is chosen here, for the paste about to come; `state` asks
    // that route (a poll, without looking at the focus every time).
    void prepare() override {
        prepared_ = keystrokeFor(routeNow());
        if (prepared_ != nullptr) {
            prepared_->prepare();
        }
    }
    PasteKeystrokeState state() const override {
        const PasteKeystroke* keystroke = prepared_ != nullptr ? prepared_ : keystrokeFor(routeNow());
        return keystroke != nullptr ? keystroke->state() : PasteKeystrokeState::closed;
    }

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
    PasteRoute routeNow() const {
        const bool x11Target = isX11WindowFocused_ && isX11WindowFocused_();
        return choosePasteRoute(probe_, x11Target);
    }
    PasteKeystroke* keystrokeFor(PasteRoute route) const {
        const auto found = keystrokes_.find(route);
        return found != keystrokes_.end() ? found->second.get() : nullptr;
    }

    PasteRouteProbe probe_;
    std::function<bool()> isX11WindowFocused_;
    RouteKeystrokes keystrokes_;
    PasteKeystroke* prepared_ = nullptr;
};

} // namespace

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

bool PasteRouteProbe::offers(PasteRoute route) const {
    switch (route) {
    case PasteRoute::uinput:
        return uinputWritable;
    case PasteRoute::xtest:
        return xtest;
    case PasteRoute::virtualKeyboard:
        return virtualKeyboard;
    case PasteRoute::remoteDesktop:
        return remoteDesktop;
    case PasteRoute::none:
        return false;
    }
    return false;
}

void PasteRouteProbe::setOffers(PasteRoute route, bool offered) {
    switch (route) {
    case PasteRoute::uinput:
        uinputWritable = offered;
        break;
    case PasteRoute::xtest:
        xtest = offered;
        break;
    case PasteRoute::virtualKeyboard:
        virtualKeyboard = offered;
        break;
    case PasteRoute::remoteDesktop:
        remoteDesktop = offered;
        break;
    case PasteRoute::none:
        break;
    }
}

PasteRoute choosePasteRoute(const PasteRouteProbe& probe, bool targetIsX11Window) {
    for (const PasteRouteRow& row : pasteRouteTable) {
        if (!probe.offers(row.route) || !row.servesSession(probe.waylandSession)) {
            continue;
        }
        if (row.reachesEveryWindow(probe.waylandSession) || targetIsX11Window) {
            return row.route;
        }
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
    return QStringLiteral("none");
}

PasteRouteProbe probePasteRoutes() {
    PasteRouteProbe probe;
    probe.waylandSession = isWaylandSession();
    for (const PasteRouteRow& row : pasteRouteTable) {
        if (row.servesSession(probe.waylandSession)) {
            probe.setOffers(row.route, routeAvailable(row.route));
        }
    }
    return probe;
}

std::unique_ptr<PasteKeystroke> makeSystemPasteKeystroke(std::function<bool()> isX11WindowFocused,
                                                         PortalTokenStore tokens) {
    PasteRouteProbe probe;
    probe.waylandSession = isWaylandSession();
    RouteKeystrokes keystrokes;
    bool everyWindow = false;
    for (const PasteRouteRow& row : pasteRouteTable) {
        if (!row.servesSession(probe.waylandSession)) {
            continue;
        }
        auto keystroke = makeRouteKeystroke(row.route, tokens);
        if (!keystroke) {
            continue;
        }
        probe.setOffers(row.route, true);
        keystrokes.emplace(row.route, std::move(keystroke));
        // No route after one that reaches every window is ever chosen.
        everyWindow = row.reachesEveryWindow(probe.waylandSession);
        if (everyWindow) {
            break;
        }
    }
    if (keystrokes.size() == 1 && everyWindow) {
        return std::move(keystrokes.begin()->second);
    }
    if (probe.waylandSession) {
        AppLog::systemLog(
            AppLog::Category::inject, AppLog::Level::info,
            QStringLiteral("paste routes on Wayland: xtest %1, virtual-keyboard %2, remote-desktop %3")
                .arg(int(probe.xtest))
                .arg(int(probe.virtualKeyboard))
                .arg(int(probe.remoteDesktop)));
    }
    if (keystrokes.empty()) {
        return nullptr;
    }
    return std::make_unique<RoutedPasteKeystroke>(probe, std::move(isX11WindowFocused),
                                                  std::move(keystrokes));
}

} // namespace wf
