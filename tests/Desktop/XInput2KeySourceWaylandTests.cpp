// Under scripts/with-wayland: keys pressed through the desktop reach the XInput2
// reader on Xwayland while an X11 window has the focus, press and release
// both, so a hold ends when the key goes up (not on the hotkey watchdog).
#include "Desktop/KeyEventSource.h"
#include "Desktop/WaylandDesktopKeys.h"
#include "Hotkey/HotkeyMonitor.h"
#include "Hotkey/SystemHotkeyEventTap.h"
#include "support/MainThreadStandIn.h"

#include <QObject>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <thread>

// Last: Xlib's macros (None, Bool, …) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace wf {
namespace {

using wayland_keys::Inbox;

// Presses or releases a key the way the desktop's keyboard would.
void desktopKey(const char* action, const char* keysym) {
    wayland_keys::press({QString::fromUtf8(action), QString::fromUtf8(keysym)});
}

// A plain X11 window on Xwayland that the compositor has given the focus.
class FocusedX11Window {
public:
    FocusedX11Window()
        : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) {
            return;
        }
        window_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 400, 300, 0, 0, 0xffffff);
        XStoreName(display_, window_, "wf-wayland-key-receiver");
        XSelectInput(display_, window_, FocusChangeMask);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~FocusedX11Window() {
        if (display_ != nullptr) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    FocusedX11Window(const FocusedX11Window&) = delete;
    FocusedX11Window& operator=(const FocusedX11Window&) = delete;

    // Waits until the window manager names this window active and X has put
    // the input focus on it.
    bool waitForFocus() {
        const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display_, &focus, &revert);
            if (focus == window_ && activeWindow(active) == window_) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    Window activeWindow(Atom active) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        Window result = 0;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), active, 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (count == 1 && format == 32) {
                result = *reinterpret_cast<Window*>(data);
            }
            XFree(data);
        }
        return result;
    }

    Display* display_;
    Window window_ = 0;
};

class XInput2KeySourceWaylandTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run under scripts/with-wayland";
        ASSERT_TRUE(window_.waitForFocus()) << "the compositor never focused the X11 window";
    }

    FocusedX11Window window_;
};

TEST_F(XInput2KeySourceWaylandTest, RightAltHoldIsSeenFromPressToRelease) {
    auto source = makeXInput2KeySource();
    Inbox<RawKeyEvent> events;
    ASSERT_TRUE(source->start([&](const RawKeyEvent& event) { events.push(event); }, [](const QString&) {}));

    desktopKey("down", "Alt_R");
    std::this_thread::sleep_for(700ms);
    const auto releasedAt = Clock::now();
    desktopKey("up", "Alt_R");
    const auto seen = events.waitUntil([](const RawKeyEvent& event) { return event.value == 0; });
    source->stop();

    ASSERT_GE(seen.size(), 2U);
    EXPECT_EQ(seen.front().first, (RawKeyEvent{KEY_RIGHTALT, 1}));
    EXPECT_EQ(seen.back().first, (RawKeyEvent{KEY_RIGHTALT, 0}));
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, (RawKeyEvent{KEY_RIGHTALT, 2}))
            << "only the key's own repeats between its edges";
    }
    // The release is the key going up, not something seen while it is held.
    EXPECT_GE(seen.back().second, releasedAt);
}

TEST_F(XInput2KeySourceWaylandTest, RightAltAloneStartsAndEndsAHoldThroughTheMonitor) {
    // Outlives the monitor and the key source: their tasks are posted to it.
    test::MainThreadStandIn mainThread;
    std::shared_ptr<KeyEventSource> source = makeXInput2KeySource();
    std::vector<std::string> notes; // main thread only
    HotkeyMonitor::Environment environment;
    environment.mainQueue = mainThread.executor();
    // The watchdog never fires here: the release must end the hold.
    environment.startTimer = [](std::chrono::milliseconds, std::function<void()>) {
        return std::make_unique<QObject>();
    };
    auto monitor =
        HotkeyMonitor::create(HotkeyConfig::defaultConfig(), std::make_shared<SystemHotkeyEventTap>(source),
                              std::make_shared<SystemHotkeyKeyState>(source), environment);
    monitor->onPress = [&] { notes.push_back("press"); };
    monitor->onRelease = [&] { notes.push_back("release"); };
    ASSERT_TRUE(monitor->start());

    desktopKey("down", "Alt_R");
    mainThread.runUntil([&] { return !notes.empty(); });
    EXPECT_EQ(notes, (std::vector<std::string>{"press"}));
    std::this_thread::sleep_for(500ms);
    const auto releasedAt = Clock::now();
    desktopKey("up", "Alt_R");
    mainThread.runUntil([&] { return notes.size() >= 2; });
    monitor->stop();
    mainThread.runPosted();

    EXPECT_EQ(notes, (std::vector<std::string>{"press", "release"}));
    // The monitor's own time of the release, taken on the input thread when
    // the key-up arrived (this thread ran the notes only later).
    ASSERT_TRUE(monitor->lastReleaseAt());
    EXPECT_GE(*monitor->lastReleaseAt(), releasedAt);
}

} // namespace
} // namespace wf
