// Under scripts/with-xvfb: XTest presses reach the XInput2 reader as raw keys.
#include "Desktop/KeyEventSource.h"
#include "Hotkey/HotkeyMonitor.h"
#include "Hotkey/SystemHotkeyEventTap.h"
#include "support/MainThreadStandIn.h"

#include <QObject>
#include <condition_variable>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <mutex>
#include <thread>

// Last: Xlib's macros (None, Bool, …) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace std::chrono_literals;

namespace wf {
namespace {

constexpr unsigned kX11Offset = 8;

class XTestKeyboard {
public:
    XTestKeyboard()
        : display_(XOpenDisplay(nullptr)) {}
    ~XTestKeyboard() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    bool isOpen() const { return display_ != nullptr; }
    void key(std::uint16_t linuxCode, bool down) {
        XTestFakeKeyEvent(display_, linuxCode + kX11Offset, down ? True : False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

template <class T> class Inbox {
public:
    void push(T value) {
        {
            std::lock_guard guard(mutex_);
            items_.push_back(std::move(value));
        }
        changed_.notify_all();
    }
    std::vector<T> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return items_.size() >= count; });
        return items_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> items_;
};

TEST(XInput2KeySourceTest, RightAltPressAndReleaseArriveAsRawKeys) {
    XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen()) << "run under scripts/with-xvfb";
    auto source = makeXInput2KeySource();
    Inbox<RawKeyEvent> events;
    ASSERT_TRUE(source->start([&](const RawKeyEvent& event) { events.push(event); }, [](const QString&) {}));
    EXPECT_TRUE(source->isEnabled());

    keyboard.key(KEY_RIGHTALT, true);
    const auto pressed = events.waitFor(1);
    ASSERT_EQ(pressed.size(), 1U);
    EXPECT_EQ(pressed[0], (RawKeyEvent{KEY_RIGHTALT, 1}));
    EXPECT_TRUE(source->isKeyDown(KEY_RIGHTALT));
    EXPECT_FALSE(source->isKeyDown(KEY_A));

    keyboard.key(KEY_RIGHTALT, false);
    const auto all = events.waitFor(2);
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all[1], (RawKeyEvent{KEY_RIGHTALT, 0}));
    // Down until the handler has returned from the key-up (it pushed it here
    // before it returned): a repair in between must not end the hold ahead
    // of the key-up being handled.
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (source->isKeyDown(KEY_RIGHTALT) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(source->isKeyDown(KEY_RIGHTALT));
    source->stop();
    EXPECT_FALSE(source->isRunning());
}

TEST(XInput2KeySourceTest, ChordWithAnOrdinaryKeyIsPressedAndReleasedThroughTheMonitor) {
    XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen()) << "run under scripts/with-xvfb";
    // Outlives the monitor and the key source: their tasks are posted to it.
    test::MainThreadStandIn mainThread;
    std::shared_ptr<KeyEventSource> source = makeXInput2KeySource();
    std::vector<std::string> notes; // main thread only
    HotkeyMonitor::Environment environment;
    environment.mainQueue = mainThread.executor();
    // The watchdog is not what this test drives: its timer never ticks.
    environment.startTimer = [](std::chrono::milliseconds, std::function<void()>) {
        return std::make_unique<QObject>();
    };
    auto monitor = HotkeyMonitor::create(HotkeyConfig{{ModifierKey::rightOption}, 0}, // right Alt + A
                                         std::make_shared<SystemHotkeyEventTap>(source),
                                         std::make_shared<SystemHotkeyKeyState>(source), environment);
    monitor->onPress = [&] { notes.push_back("press"); };
    monitor->onRelease = [&] { notes.push_back("release"); };
    ASSERT_TRUE(monitor->start());

    keyboard.key(KEY_RIGHTALT, true);
    keyboard.key(KEY_A, true);
    mainThread.runUntil([&] { return !notes.empty(); });
    EXPECT_EQ(notes, (std::vector<std::string>{"press"}));
    keyboard.key(KEY_A, false);
    keyboard.key(KEY_RIGHTALT, false);
    mainThread.runUntil([&] { return notes.size() >= 2; });
    EXPECT_EQ(notes, (std::vector<std::string>{"press", "release"}));
    monitor->stop();
    mainThread.runPosted();
    EXPECT_EQ(notes.size(), 2U); // nothing held any more
}

// Alt+F4 on a window of this application: the window manager grabs the
// keyboard, and the Alt is let go while the focus moves away from the closing
// window. The next press of the chord dictates: the release is heard, and
// what the monitor holds follows the X server's key state at the press.
TEST(XInput2KeySourceTest, AModifierLetGoWhileAnotherClientGrabsTheKeyboardRefusesNoPress) {
    XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen()) << "run under scripts/with-xvfb";
    Display* windowManager = XOpenDisplay(nullptr);
    ASSERT_NE(windowManager, nullptr);
    test::MainThreadStandIn mainThread;
    std::shared_ptr<KeyEventSource> source = makeXInput2KeySource();
    std::vector<std::string> notes; // main thread only
    HotkeyMonitor::Environment environment;
    environment.mainQueue = mainThread.executor();
    environment.startTimer = [](std::chrono::milliseconds, std::function<void()>) {
        return std::make_unique<QObject>();
    };
    auto monitor =
        HotkeyMonitor::create(HotkeyConfig::defaultConfig(), std::make_shared<SystemHotkeyEventTap>(source),
                              std::make_shared<SystemHotkeyKeyState>(source), environment);
    monitor->onPress = [&] { notes.push_back("press"); };
    monitor->onRelease = [&] { notes.push_back("release"); };
    monitor->onPressRejected = [&](const ModifierSet&) { notes.push_back("refused"); };
    ASSERT_TRUE(monitor->start());

    keyboard.key(KEY_LEFTALT, true);
    keyboard.key(KEY_F4, true);
    ASSERT_EQ(XGrabKeyboard(windowManager, DefaultRootWindow(windowManager), False, GrabModeAsync,
                            GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(windowManager, False);
    keyboard.key(KEY_F4, false);
    keyboard.key(KEY_LEFTALT, false);
    XUngrabKeyboard(windowManager, CurrentTime);
    XSync(windowManager, False);

    keyboard.key(KEY_RIGHTALT, true);
    mainThread.runUntil([&] { return !notes.empty(); });
    EXPECT_EQ(notes, (std::vector<std::string>{"press"}));
    keyboard.key(KEY_RIGHTALT, false);
    mainThread.runUntil([&] { return notes.size() >= 2; });
    EXPECT_EQ(notes, (std::vector<std::string>{"press", "release"}));
    monitor->stop();
    mainThread.runPosted();
    XCloseDisplay(windowManager);
}

} // namespace
} // namespace wf
