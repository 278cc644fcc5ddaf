#include "Desktop/KeyEventSource.h"
#include "Desktop/KeySourceThread.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace wf {

namespace {

constexpr int kX11KeycodeOffset = 8; // X key codes are Linux input codes + 8

// Raw key events of every master keyboard of the display, read on the input
// thread through a connection of its own; key-state questions use a second
// connection under a lock, so the two threads never share an Xlib display.
//
// The key state runs ahead of the events: the X server answers a question
// with what is down now, while key events it sent before that answer may
// still wait in the event connection or in the input thread's hands. A key
// the handler was last told is down, and the server has up, counts as down
// as long as such events wait (its key-up may be among them), so that no
// repair of the hotkey's held keys ends a hold before the events say so.
class XInput2KeySource final : public KeyEventSource {
public:
    ~XInput2KeySource() override { stop(); }

    std::expected<void, QString> start(EventHandler onEvent, LostHandler onLost) override {
        stop();
        events_ = XOpenDisplay(nullptr);
        {
            std::lock_guard guard(queryMutex_);
            query_ = XOpenDisplay(nullptr);
        }
        if (events_ == nullptr || query_ == nullptr) {
            closeDisplays();
            return std::unexpected(QStringLiteral("no X display"));
        }
        {
            std::lock_guard guard(queryMutex_);
            eventsFd_ = ConnectionNumber(events_);
        }
        int event = 0;
        int error = 0;
        // Announced as 2.2: the server sends a client of 2.1 or later every
        // raw event, also while another client grabs the keyboard (a window
        // manager's Alt+F4); to a 2.0 client it sends none then, and a
        // modifier let go meanwhile would stay held here.
        int major = 2;
        int minor = 2;
        if (!XQueryExtension(events_, "XInputExtension", &opcode_, &event, &error) ||
            XIQueryVersion(events_, &major, &minor) != Success) {
            closeDisplays();
            return std::unexpected(QStringLiteral("XInput2 unavailable"));
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(events_, DefaultRootWindow(events_), &mask, 1);
        XSync(events_, False);
        onEvent_ = std::move(onEvent);
        onLost_ = std::move(onLost);
        enabled_ = true;
        lost_ = false;
        running_ = true;
        thread_.start([this] { run(); });
        return {};
    }

    void stop() override {
        thread_.stop();
        inputThread_ = std::thread::id();
        draining_ = false;
        for (auto& down : handedDown_) {
            down = false;
        }
        running_ = false;
        enabled_ = false;
        closeDisplays();
    }

    bool isRunning() const override { return running_; }
    bool isEnabled() const override { return running_ && enabled_ && !lost_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }

    bool isKeyDown(std::uint16_t code) const override {
        std::lock_guard guard(queryMutex_);
        if (query_ == nullptr || lost_) {
            return false;
        }
        char keys[32] = {};
        XQueryKeymap(query_, keys);
        const unsigned x = code + kX11KeycodeOffset;
        if (x >= 256) {
            return false;
        }
        if ((static_cast<unsigned char>(keys[x / 8]) & (1U << (x % 8))) != 0) {
            return true;
        }
        return handedDown_[x].load() && eventsWaiting();
    }

    bool isCapsLockOn() const override {
        std::lock_guard guard(queryMutex_);
        if (query_ == nullptr || lost_) {
            return false;
        }
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int x = 0;
        int y = 0;
        unsigned int mask = 0;
        XQueryPointer(query_, DefaultRootWindow(query_), &root, &child, &rootX, &rootY, &x, &y, &mask);
        return (mask & LockMask) != 0;
    }

private:
    void closeDisplays() {
        {
            std::lock_guard guard(queryMutex_);
            eventsFd_ = -1;
            if (query_ != nullptr) {
                XCloseDisplay(query_);
                query_ = nullptr;
            }
        }
        if (events_ != nullptr) {
            XCloseDisplay(events_);
            events_ = nullptr;
        }
    }

    // Whether key events the server has sent are not yet handed to the
    // handler; under queryMutex_, after the server's answer. Read in this
    // order: bytes the input thread takes from the connection after the
    // first look are in its hands (draining_) until handed over.
    bool eventsWaiting() const {
        int unread = 0;
        if (eventsFd_ >= 0 && ioctl(eventsFd_, FIONREAD, &unread) == 0 && unread > 0) {
            return true;
        }
        if (inputThread_.load() == std::this_thread::get_id()) {
            // Asked by the handler: the event in hand is handed over, what
            // the input thread has read behind it is not.
            return XEventsQueued(events_, QueuedAlready) > 0;
        }
        return draining_.load();
    }

    void run() {
        inputThread_ = std::this_thread::get_id();
        for (;;) {
            draining_ = true;
            while (!lost_ && XPending(events_) > 0) {
                XEvent event;
                XNextEvent(events_, &event);
                XGenericEventCookie* cookie = &event.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != opcode_ ||
                    !XGetEventData(events_, cookie)) {
                    continue;
                }
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                if (raw->detail >= kX11KeycodeOffset && enabled_ && onEvent_) {
                    const auto code = static_cast<std::uint16_t>(raw->detail - kX11KeycodeOffset);
                    std::int32_t value = 0;
                    if (cookie->evtype == XI_RawKeyPress) {
                        value = (raw->flags & XIKeyRepeat) != 0 ? 2 : 1;
                    }
                    onEvent_(RawKeyEvent{code, value});
                    // Handed over once the handler is done with it.
                    if (static_cast<std::size_t>(raw->detail) < handedDown_.size()) {
                        handedDown_[raw->detail] = value != 0;
                    }
                }
                XFreeEventData(events_, cookie);
            }
            draining_ = false;
            pollfd fds[2]{{thread_.wakeFd(), POLLIN, 0}, {ConnectionNumber(events_), POLLIN, 0}};
            if (poll(fds, lost_ ? 1 : 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                return;
            }
            // Checked before Xlib reads, whose I/O error handler would end the process.
            if (!lost_ && (fds[1].revents & (POLLHUP | POLLERR)) != 0) {
                lost_ = true;
                if (onLost_) {
                    onLost_(QStringLiteral("display connection lost"));
                }
            }
        }
    }

    Display* events_ = nullptr;
    mutable std::mutex queryMutex_;
    Display* query_ = nullptr;
    int opcode_ = 0;
    EventHandler onEvent_;
    LostHandler onLost_;
    std::atomic<bool> running_{false};
    std::atomic<bool> enabled_{false};
    std::atomic<bool> lost_{false};
    // The event connection's socket, for its count of unread bytes; -1 while closed.
    int eventsFd_ = -1; // guarded by queryMutex_
    // From before the input thread reads the connection until it has handed
    // every event read over.
    std::atomic<bool> draining_{false};
    std::atomic<std::thread::id> inputThread_;
    // Per X key code: whether the last event of that key the handler has
    // returned from was a press.
    std::array<std::atomic<bool>, 256> handedDown_{};
    KeySourceThread thread_;
};

class NullKeySource final : public KeyEventSource {
public:
    std::expected<void, QString> start(EventHandler, LostHandler) override {
        return std::unexpected(QStringLiteral("no keyboard input available"));
    }
    void stop() override {}
    bool isRunning() const override { return false; }
    bool isEnabled() const override { return false; }
    void setEnabled(bool) override {}
    bool isKeyDown(std::uint16_t) const override { return false; }
    bool isCapsLockOn() const override { return false; }
};

} // namespace

std::unique_ptr<KeyEventSource> makeXInput2KeySource() {
    return std::make_unique<XInput2KeySource>();
}

std::unique_ptr<KeyEventSource> makeNullKeySource() {
    return std::make_unique<NullKeySource>();
}

} // namespace wf
