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

namespace {

FrontmostSources systemFrontmostSources() {
    FrontmostSources sources;
    sources.session = currentDisplaySession;
    sources.x11Window = x11FrontmostApplication;
    // sway moves the keyboard and its record of the focus in one step;
    // Xwayland's active window still named an X11 window for a while after a
    // native one had the focus.
    if (currentDisplaySession().desktop == DisplaySession::Desktop::sway) {
        sources.focusedWindowNow = [] { return swayFocusedWindow(swayAnswerWait); };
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
    return sources;
}

// Whether a window of this process has the focus where sway's tree gave no
// answer: KWin names the process of its active window once its script has
// reported the change, and Xwayland's input focus may still be elsewhere
// then: either naming a window of this process is enough. An answer that
// lags errs towards the result sheet, never a paste into this program.
bool ownWindowFocusedBesideSway(const std::optional<FrontmostApplication>& kwin) {
    if (kwin && kwin->pid == static_cast<std::int64_t>(getpid())) {
        return true;
    }
    if (const auto server = x11FocusOnOwnWindow()) {
        return *server;
    }
    // No X connection: the toolkit's focus window is all there is.
    return QGuiApplication::focusWindow() != nullptr;
}

} // namespace

std::optional<FrontmostApplication> sessionFrontmostApplication() {
    return frontmostApplicationFrom(systemFrontmostSources());
}

SessionFocus sessionFocus() {
    SessionFocus focus;
    const DisplaySession session = currentDisplaySession();
    const std::optional<QByteArray> tree =
        session.desktop == DisplaySession::Desktop::sway ? swayLayoutTree(swayAnswerWait) : std::nullopt;
    std::optional<FrontmostApplication> swayWindow = tree ? swayFocusedWindowFrom(*tree) : std::nullopt;
    std::optional<FrontmostApplication> kwin = kwinActiveWindow();
    // Xwayland's active window, asked at most once and only where sway's tree
    // does not answer.
    std::optional<std::optional<FrontmostApplication>> x11Asked;
    const auto x11 = [&x11Asked] {
        if (!x11Asked) {
            x11Asked = x11FrontmostApplication();
        }
        return *x11Asked;
    };

    FrontmostSources sources = systemFrontmostSources();
    // sway's answer from the one tree; none asked again where it gave none.
    sources.focusedWindowNow = nullptr;
    if (tree) {
        sources.focusedWindowNow = [&swayWindow] { return swayWindow; };
    }
    sources.x11Window = x11;
    sources.compositorWindow = [&kwin] { return kwin; };
    focus.window = frontmostApplicationFrom(sources);

    const std::optional<bool> swayOwn = tree ? swayFocusOnProcessFrom(*tree, getpid()) : std::nullopt;
    focus.ownWindow = swayOwn ? *swayOwn : ownWindowFocusedBesideSway(kwin);
    const std::optional<bool> swayNative = tree ? swayFocusOnNativeWindowFrom(*tree) : std::nullopt;
    focus.nativeWindow = swayNative ? *swayNative : !x11().has_value();
    if (session.desktop == DisplaySession::Desktop::sway) {
        focus.process = tree ? swayFocusedProcessFrom(*tree) : std::nullopt;
    } else {
        focus.process = kwin ? kwin->pid : std::nullopt;
    }
    return focus;
}

} // namespace wf
