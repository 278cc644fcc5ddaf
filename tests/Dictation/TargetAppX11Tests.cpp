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

} // namespace
