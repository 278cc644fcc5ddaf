#include "Desktop/AccessibleFocus.h"
#include "Desktop/FrontmostApplication.h"
#include "Desktop/X11OwnWindows.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <unistd.h>

namespace wf {

namespace {

// How long a question to the accessibility bus or the compositor may hold
// the caller; they answer from their own state at once when they answer.
constexpr std::chrono::milliseconds kAccessibleFocusTimeout{250};

std::optional<QString> programNameOf(std::int64_t pid) {
    const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (program.isEmpty()) {
        return std::nullopt;
    }
    const QString name = QFileInfo(program).fileName();
    return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
}

} // namespace

std::optional<FrontmostApplication> frontmostApplicationFrom(const FrontmostSources& sources) {
    const bool wayland = sources.session().isWayland();
    if (wayland && sources.focusedWindowNow) {
        if (auto window = sources.focusedWindowNow()) {
            return window;
        }
    }
    if (auto window = sources.x11Window()) {
        return window;
    }
    if (!wayland) {
        return std::nullopt;
    }
    if (sources.compositorWindow) {
        if (auto window = sources.compositorWindow()) {
            return window;
        }
    }
    const auto pid = sources.accessibleFocusPid();
    if (!pid || *pid <= 0) {
        return std::nullopt;
    }
    FrontmostApplication app;
    app.pid = *pid;
    app.identifier = sources.programName(*pid);
    app.name = sources.processName(*pid);
    if (!app.name) {
        app.name = app.identifier;
    }
    if (!app.identifier && !app.name) {
        return std::nullopt; // the process ended meanwhile
    }
    return app;
}

std::optional<FrontmostApplication> sessionFrontmostApplication() {
    FrontmostSources sources;
    sources.session = currentDisplaySession;
    sources.x11Window = x11FrontmostApplication;
    // sway moves the keyboard and its record of the focus in one step;
    // Xwayland's active window still named an X11 window for a while after a
    // native one had the focus.
    if (currentDisplaySession().desktop == DisplaySession::Desktop::sway) {
        sources.focusedWindowNow = [] { return swayFocusedWindow(kAccessibleFocusTimeout); };
    }
    sources.compositorWindow = kwinActiveWindow;
    sources.accessibleFocusPid = []() -> std::optional<std::int64_t> {
        const auto answer = atspiFocusedElement(kAccessibleFocusTimeout);
        if (!answer.focus || answer.focus->pid <= 0) {
            return std::nullopt;
        }
        return answer.focus->pid;
    };
    sources.programName = programNameOf;
    sources.processName = processNameOf;
    return frontmostApplicationFrom(sources);
}

bool sessionOwnWindowFocused() {
    // Xwayland learns of a focus change from the compositor, later than the
    // window that got the keyboard: the compositor is asked first.
    if (const auto compositor = swayFocusOnOwnWindow(kAccessibleFocusTimeout)) {
        return *compositor;
    }
    // KWin names the process of its active window once its script has
    // reported the change, and Xwayland's input focus may still be elsewhere
    // then: either naming a window of this process is enough. An answer that
    // lags errs towards the result sheet, never a paste into this program.
    if (const auto kwin = kwinActiveWindow(); kwin && kwin->pid == static_cast<std::int64_t>(getpid())) {
        return true;
    }
    if (const auto server = x11FocusOnOwnWindow()) {
        return *server;
    }
    // No X connection: the toolkit's focus window is all there is.
    return QGuiApplication::focusWindow() != nullptr;
}

std::optional<std::int64_t> sessionFocusedWindowProcess() {
    if (currentDisplaySession().desktop == DisplaySession::Desktop::sway) {
        return swayFocusedProcess(kAccessibleFocusTimeout);
    }
    const auto kwin = kwinActiveWindow();
    return kwin ? kwin->pid : std::nullopt;
}

bool sessionNativeWindowFocused() {
    if (currentDisplaySession().desktop == DisplaySession::Desktop::sway) {
        if (const auto native = swayFocusOnNativeWindow(kAccessibleFocusTimeout)) {
            return *native;
        }
    }
    return !x11FrontmostApplication().has_value();
}

} // namespace wf
