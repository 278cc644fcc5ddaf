/*
 * Works out from environment variables which kind of graphical session and desktop the process
 * runs in, and from that which Qt platform plugin to ask for. The decisions take their variables
 * through an EnvironmentLookup, so they can run on any set of values; currentDisplaySession() and
 * choosePreferredQtPlatform() feed them the real environment through fromProcess().
 */
#include "Desktop/DisplaySession.h"

#include <cstring>

namespace wf {

namespace {

QString fromProcess(const char* name) {
    return qEnvironmentVariable(name);
}

DisplaySession::Desktop desktopFrom(const QString& currentDesktop) {
    using Desktop = DisplaySession::Desktop;
    // The order of the list decides, not the order of the tests: "sway:KDE" gives sway.
    for (const QString& name : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString known = name.trimmed().toLower();
        if (known == QLatin1String("gnome")) {
            return Desktop::gnome;
        }
        if (known == QLatin1String("kde")) {
            return Desktop::kde;
        }
        if (known == QLatin1String("sway")) {
            return Desktop::sway;
        }
    }
    return Desktop::other;
}

} // namespace

DisplaySession displaySessionFrom(const EnvironmentLookup& environment) {
    const QString type = environment("XDG_SESSION_TYPE").trimmed().toLower();
    const bool hasWayland = !environment("WAYLAND_DISPLAY").isEmpty();
    const bool hasX = !environment("DISPLAY").isEmpty();
    DisplaySession session;
    // The session type outranks the display variables. With type "x11" and both displays set the
    // result is X11; with no type and both set it is Wayland with `xwayland` true.
    if (type == QLatin1String("wayland") || (type.isEmpty() && hasWayland)) {
        session.kind = DisplaySession::Kind::wayland;
        session.xwayland = hasX;
    } else if (type == QLatin1String("x11") || hasX) {
        // An unrecognised type such as "tty" still counts as X11 when DISPLAY is set. Without
        // DISPLAY it stays `none`, even if WAYLAND_DISPLAY is set.
        session.kind = DisplaySession::Kind::x11;
    }
    session.desktop = desktopFrom(environment("XDG_CURRENT_DESKTOP"));
    return session;
}

DisplaySession currentDisplaySession() {
    return displaySessionFrom(fromProcess);
}

bool isWaylandSession() {
    return currentDisplaySession().isWayland();
}

std::optional<QByteArray> preferredQtPlatform(const EnvironmentLookup& environment, int argc,
                                              const char* const* argv) {
    if (!environment("QT_QPA_PLATFORM").trimmed().isEmpty()) {
        return std::nullopt;
    }
    // Starts at 1 because argv[0] is the program's name.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) {
            continue;
        }
        // Qt takes -platform and --platform, with the name as the next argument.
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            return std::nullopt;
        }
    }
    const DisplaySession session = displaySessionFrom(environment);
    // Both conditions are needed: "xcb" cannot start without an X display, and on a plain X11
    // session there is nothing to override.
    if (session.isWayland() && session.xwayland) {
        return QByteArray("xcb");
    }
    return std::nullopt;
}

void choosePreferredQtPlatform(int argc, char** argv) {
    // An empty answer leaves the variable untouched, so the user's own choice stays in force.
    if (const auto platform = preferredQtPlatform(fromProcess, argc, argv)) {
        qputenv("QT_QPA_PLATFORM", *platform);
    }
}

} // namespace wf
