#include "Desktop/DisplaySession.h"
#include "Desktop/PasteKeystroke.h"
#include "Logging/AppLog.h"

#include <QDBusConnection>
#include <QStringList>
#include <algorithm>
#include <array>
#include <linux/input-event-codes.h>
#include <map>
#include <unistd.h>

namespace wf {

namespace {

using RouteKeystrokes = std::map<PasteRoute, std::unique_ptr<PasteKeystroke>>;

// One route: where it reaches, what it is called, how a session is probed
// for it and how its keystroke is made. Every question about a route (the
// choice of one paste, the probe for the start-up alert, the keystroke the
// application uses, the name in the log) reads this row; a route is added
// here once.
struct PasteRouteRow {
    PasteRoute route = PasteRoute::none;
    bool inX11Session = false;
    bool inWaylandSession = false;
    // On a Wayland session it reaches Xwayland's (X11) windows only.
    bool x11WindowsOnlyOnWayland = false;
    const char* name = "";
    // The probe's field that says whether the session offers it.
    bool PasteRouteProbe::*offered = nullptr;
    // Whether the session offers it, asked now.
    bool (*available)() = nullptr;
    // Its keystroke; none where the session does not offer it.
    std::unique_ptr<PasteKeystroke> (*make)(PortalTokenStore& tokens) = nullptr;

    bool servesSession(bool waylandSession) const { return waylandSession ? inWaylandSession : inX11Session; }
    // Whether it reaches every window of the session: then no later route
    // is ever chosen.
    bool reachesEveryWindow(bool waylandSession) const {
        return servesSession(waylandSession) && !(waylandSession && x11WindowsOnlyOnWayland);
    }
};

bool uinputWritable() {
    return ::access("/dev/uinput", W_OK) == 0;
}
bool xtestAvailable() {
    return makeXTestPasteKeystroke() != nullptr;
}
bool virtualKeyboardAvailable() {
    return makeVirtualKeyboardPasteKeystroke() != nullptr;
}
std::unique_ptr<PasteKeystroke> makeUinput(PortalTokenStore&) {
    return makeUinputPasteKeystroke();
}
std::unique_ptr<PasteKeystroke> makeXTest(PortalTokenStore&) {
    return makeXTestPasteKeystroke();
}
std::unique_ptr<PasteKeystroke> makeVirtualKeyboard(PortalTokenStore&) {
    return makeVirtualKeyboardPasteKeystroke();
}
std::unique_ptr<PasteKeystroke> makeRemoteDesktop(PortalTokenStore& tokens) {
    return hasRemoteDesktopPortal()
               ? makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), std::move(tokens))
               : nullptr;
}

// The routes in the order they are preferred: uinput everywhere, XTest on X11
// and for Xwayland's windows, then the compositor's own routes (the
// virtual-keyboard protocol, then the RemoteDesktop portal).
constexpr std::array<PasteRouteRow, 4> pasteRouteTable{{
    {PasteRoute::uinput, true, true, false, "uinput", &PasteRouteProbe::uinputWritable, uinputWritable,
     makeUinput},
    {PasteRoute::xtest, true, true, true, "xtest", &PasteRouteProbe::xtest, xtestAvailable, makeXTest},
    {PasteRoute::virtualKeyboard, false, true, false, "virtual-keyboard", &PasteRouteProbe::virtualKeyboard,
     virtualKeyboardAvailable, makeVirtualKeyboard},
    {PasteRoute::remoteDesktop, false, true, false, "remote-desktop", &PasteRouteProbe::remoteDesktop,
     hasRemoteDesktopPortal, makeRemoteDesktop},
}};

const PasteRouteRow* rowOf(PasteRoute route) {
    const auto found = std::ranges::find(pasteRouteTable, route, &PasteRouteRow::route);
    return found != pasteRouteTable.end() ? &*found : nullptr;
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
    void prepare() override { prepareFor(std::chrono::steady_clock::now()); }
    void prepareFor(std::chrono::steady_clock::time_point askedAt) override {
        prepared_ = keystrokeFor(routeNow());
        if (prepared_ != nullptr) {
            prepared_->prepareFor(askedAt);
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
    const PasteRouteRow* row = rowOf(route);
    return row != nullptr && this->*(row->offered);
}

void PasteRouteProbe::setOffers(PasteRoute route, bool offered) {
    if (const PasteRouteRow* row = rowOf(route)) {
        this->*(row->offered) = offered;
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
    const PasteRouteRow* row = rowOf(route);
    return QString::fromLatin1(row != nullptr ? row->name : "none");
}

PasteRouteProbe probePasteRoutes() {
    PasteRouteProbe probe;
    probe.waylandSession = isWaylandSession();
    for (const PasteRouteRow& row : pasteRouteTable) {
        if (row.servesSession(probe.waylandSession)) {
            probe.setOffers(row.route, row.available());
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
        auto keystroke = row.make(tokens);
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
        QStringList offered;
        for (const PasteRouteRow& row : pasteRouteTable) {
            if (row.servesSession(true)) {
                offered.append(
                    QStringLiteral("%1 %2").arg(QLatin1String(row.name)).arg(int(probe.offers(row.route))));
            }
        }
        AppLog::systemLog(AppLog::Category::inject, AppLog::Level::info,
                          QStringLiteral("paste routes on Wayland: ") + offered.join(QStringLiteral(", ")));
    }
    if (keystrokes.empty()) {
        return nullptr;
    }
    return std::make_unique<RoutedPasteKeystroke>(probe, std::move(isX11WindowFocused),
                                                  std::move(keystrokes));
}

} // namespace wf
