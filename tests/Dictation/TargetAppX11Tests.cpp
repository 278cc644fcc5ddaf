#include "Desktop/FrontmostApplication.h"
#include "Dictation/TargetApp.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace {

// A window of our own, named by WM_CLASS and _NET_WM_PID, made the active one
// by setting the root's _NET_ACTIVE_WINDOW as a window manager would.
class ActiveTestWindow {
public:
    ActiveTestWindow(const char* instance, const char* className, bool withPid) {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) {
            return;
        }
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
        XClassHint hint{const_cast<char*>(instance), const_cast<char*>(className)};
        XSetClassHint(display_, window_, &hint);
        if (withPid) {
            const unsigned long pid = static_cast<unsigned long>(getpid());
            XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        XMapWindow(display_, window_);
        setActive(window_);
    }
    ~ActiveTestWindow() {
        if (display_ != nullptr) {
            setActive(None);
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    // Marks the window as a window manager does a client window it manages.
    void markManaged() {
        const long state[2] = {1, 0}; // NormalState, no icon window
        const Atom wmState = XInternAtom(display_, "WM_STATE", False);
        XChangeProperty(display_, window_, wmState, wmState, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(state), 2);
        XSync(display_, False);
    }
    // Gives the X server's input focus to the window, or to a child of it.
    void focus(bool child) {
        Window target = window_;
        if (child) {
            target = XCreateSimpleWindow(display_, window_, 0, 0, 10, 10, 0, 0, 0);
            XMapWindow(display_, target);
        }
        XSync(display_, False);
        XSetInputFocus(display_, target, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    void setActive(Window window) {
        XChangeProperty(display_, DefaultRootWindow(display_),
                        XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&window), 1);
        XSync(display_, False);
    }
    bool ok() const { return display_ != nullptr; }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

TEST(TargetAppX11Test, ActiveWindowClassIsTheIdentifier) {
    ActiveTestWindow window("wortfunk-probe", "WortfunkProbe", true);
    ASSERT_TRUE(window.ok()) << "needs an X display (scripts/with-xvfb)";
    const auto target = wf::TargetApp::current();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->bundleIdentifier, QStringLiteral("WortfunkProbe"));
    EXPECT_EQ(target->pid, static_cast<std::int64_t>(getpid()));
    ASSERT_TRUE(target->name);
    EXPECT_FALSE(target->name->isEmpty());
}

// A window of this program (a sheet, the main window) is named as the
// program names itself, whatever its process is called.
TEST(TargetAppX11Test, AWindowOfThisProgramIsNamedAsTheProgramNamesItself) {
    QCoreApplication::setApplicationName(QStringLiteral("Wortfunk"));
    {
        ActiveTestWindow window("wortfunk", "Wortfunk", true);
        ASSERT_TRUE(window.ok());
        const auto target = wf::TargetApp::current();
        ASSERT_TRUE(target);
        EXPECT_EQ(target->name, QStringLiteral("Wortfunk"));
        EXPECT_EQ(target->pid, static_cast<std::int64_t>(getpid()));
    }
    QCoreApplication::setApplicationName(QString());
}

TEST(TargetAppX11Test, WindowWithoutPidStillHasNameAndNoActiveWindowGivesNone) {
    {
        ActiveTestWindow window("probe", "", false);
        ASSERT_TRUE(window.ok());
        const auto target = wf::TargetApp::current();
        ASSERT_TRUE(target);
        EXPECT_EQ(target->bundleIdentifier, QStringLiteral("probe"));
        EXPECT_EQ(target->name, QStringLiteral("probe"));
        EXPECT_FALSE(target->pid);
    }
    EXPECT_FALSE(wf::TargetApp::current()) << "_NET_ACTIVE_WINDOW is None";
}

// Under Xwayland the active X11 window is named on a Wayland session too; no
// active X11 window there means a native window has the focus.
TEST(TargetAppX11Test, WaylandSessionStillNamesTheActiveXwaylandWindow) {
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    {
        ActiveTestWindow window("x", "X", true);
        ASSERT_TRUE(window.ok());
        const auto target = wf::x11FrontmostApplication();
        ASSERT_TRUE(target);
        EXPECT_EQ(target->identifier, QStringLiteral("X"));
    }
    EXPECT_FALSE(wf::x11FrontmostApplication()) << "_NET_ACTIVE_WINDOW is None";
    unsetenv("XDG_SESSION_TYPE");
}

// The compositor names no window active for a moment while the focus passes
// between two X11 windows, after the next one got the input focus: the client
// window holding the input focus is the one in front then. A window no window
// manager manages (the compositor's own, which keeps the input focus while a
// native window has it) is none.
TEST(TargetAppX11Test, WhileXwaylandNamesNoneTheClientWindowWithTheInputFocusIsInFront) {
    struct Case {
        const char* name;
        bool wayland;
        bool managed;
        bool focusOnChild;
        bool named;
    };
    const Case cases[] = {
        {"a managed window", true, true, false, true},
        {"a field inside a managed window", true, true, true, true},
        {"the compositor's own window", true, false, false, false},
        {"an X11 session: the window manager names the window in front", false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.wayland) {
            setenv("XDG_SESSION_TYPE", "wayland", 1);
        }
        ActiveTestWindow window("next", "Next", true);
        ASSERT_TRUE(window.ok());
        if (c.managed) {
            window.markManaged();
        }
        window.focus(c.focusOnChild);
        window.setActive(None);
        const auto target = wf::x11FrontmostApplication();
        unsetenv("XDG_SESSION_TYPE");
        EXPECT_EQ(target.has_value(), c.named);
        if (target && c.named) {
            EXPECT_EQ(target->identifier, QStringLiteral("Next"));
            EXPECT_EQ(target->pid, static_cast<std::int64_t>(getpid()));
        }
    }
}

} // namespace
