/*
 * Reads keyboards straight from their /dev/input event nodes and delivers their merged key events.
 * start() opens the keyboards that udev lists and sets up a monitor for later changes; run() then
 * waits on its own thread for key data, hotplug messages or the wake-up from stop(). Raw events go
 * through drain() into the shared decoder, and deliver() hands the result to the handler once the
 * lock is released. The lock keeps the device list steady for isKeyDown() and isCapsLockOn(),
 * which ask the kernel directly.
 */
#include "Desktop/EvdevKeyDecoder.h"
#include "Desktop/KeyEventSource.h"
#include "Desktop/KeySourceThread.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <linux/input.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace wf {

namespace {

// Not every input device has a node, and some have another kind, such as /dev/input/mouse0, so the
// path is checked as well as udev's keyboard property.
bool isKeyboard(udev_device* device) {
    const char* node = udev_device_get_devnode(device);
    const char* keyboard = udev_device_get_property_value(device, "ID_INPUT_KEYBOARD");
    return node != nullptr && std::string(node).starts_with("/dev/input/event") && keyboard != nullptr &&
           std::string(keyboard) == "1";
}

// `Bits` is the array's size in bytes. Code 30 is bit 6 of byte 3 (30 / 8 = 3, 30 % 8 = 6); a code
// beyond the array reads as not set.
template <std::size_t Bits> bool testBit(const unsigned char (&bits)[Bits], unsigned code) {
    return code / 8 < Bits && (bits[code / 8] & (1U << (code % 8))) != 0;
}

// The keys the device holds right now.
std::optional<EvdevKeyDecoder::KeyBits> keysDown(int fd) {
    // One bit per key code, rounded up to whole bytes. The array starts zeroed because the kernel
    // may fill in less than its full length.
    unsigned char bits[KEY_MAX / 8 + 1] = {};
    if (ioctl(fd, EVIOCGKEY(sizeof bits), bits) < 0) {
        return std::nullopt;
    }
    EvdevKeyDecoder::KeyBits keys;
    for (unsigned code = 0; code < KEY_CNT; ++code) {
        keys[code] = testBit(bits, code);
    }
    return keys;
}

class EvdevKeySource final : public KeyEventSource {
public:
    ~EvdevKeySource() override { stop(); }

    std::expected<void, QString> start(EventHandler onEvent, LostHandler onLost) override {
        // Makes a second start() a restart: the old thread, devices and udev objects are gone
        // before new ones are made.
        stop();
        udev_ = udev_new();
        if (udev_ == nullptr) {
            return std::unexpected(QStringLiteral("udev unavailable"));
        }
        {
            std::lock_guard guard(mutex_);
            udev_enumerate* enumerate = udev_enumerate_new(udev_);
            udev_enumerate_add_match_subsystem(enumerate, "input");
            udev_enumerate_add_match_property(enumerate, "ID_INPUT_KEYBOARD", "1");
            udev_enumerate_scan_devices(enumerate);
            udev_list_entry* entry = nullptr;
            udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
                udev_device* device = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
                if (device != nullptr && isKeyboard(device)) {
                    openLocked(udev_device_get_devnode(device));
                }
                udev_device_unref(device);
            }
            udev_enumerate_unref(enumerate);
            // openLocked() passes silently over nodes it cannot open, so an empty list also covers
            // keyboards that exist but that this user may not read.
            if (devices_.empty()) {
                closeAllLocked();
                return std::unexpected(QStringLiteral("no readable keyboard device"));
            }
        }
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        // Without a monitor the source still works, but only with the keyboards found above.
        if (monitor_ != nullptr) {
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "input", nullptr);
            udev_monitor_enable_receiving(monitor_);
        }
        // Handlers and flags are set before the thread starts, because run() uses the handlers
        // without the lock.
        onEvent_ = std::move(onEvent);
        onLost_ = std::move(onLost);
        enabled_ = true;
        running_ = true;
        thread_.start([this] { run(); });
        return {};
    }

    void stop() override {
        // First of all, since run() uses `monitor_` and the handlers without the lock;
        // closeAllLocked() may free the monitor only once the thread no longer runs. The lock is
        // not held here, as the thread may need it to finish its pass.
        thread_.stop();
        running_ = false;
        enabled_ = false;
        std::lock_guard guard(mutex_);
        closeAllLocked();
        decoder_.reset();
    }

    bool isRunning() const override { return running_; }
    bool isEnabled() const override { return running_ && enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }

    // Asks each device rather than the decoder, so the answer includes changes the thread has not
    // read yet and does not depend on whether delivery is enabled. A device that fails to answer
    // counts as not holding the key.
    bool isKeyDown(std::uint16_t code) const override {
        std::lock_guard guard(mutex_);
        for (const Device& device : devices_) {
            unsigned char bits[KEY_MAX / 8 + 1] = {};
            if (ioctl(device.fd, EVIOCGKEY(sizeof bits), bits) >= 0 && testBit(bits, code)) {
                return true;
            }
        }
        return false;
    }

    // Read from the keyboards' Caps Lock lights; one lit light is enough, and a keyboard that
    // cannot be asked counts as unlit.
    bool isCapsLockOn() const override {
        std::lock_guard guard(mutex_);
        for (const Device& device : devices_) {
            unsigned char bits[LED_MAX / 8 + 1] = {};
            if (ioctl(device.fd, EVIOCGLED(sizeof bits), bits) >= 0 && testBit(bits, LED_CAPSL)) {
                return true;
            }
        }
        return false;
    }

private:
    struct Device {
        std::string node;
        int fd = -1;
        // Serves to check what the device can do when it is opened; events are read from `fd`
        // directly.
        libevdev* evdev = nullptr;
        int id = 0; // the decoder's name for it; fds are reused, ids are not
    };

    void openLocked(const char* node) {
        // The monitor can announce a node that is already open. Opening it again would make one
        // keyboard count as two holders of each key.
        for (const Device& device : devices_) {
            if (device.node == node) {
                return;
            }
        }
        // Non-blocking is required: drain() reads until the kernel has nothing more, and would
        // otherwise hang there with the lock held.
        const int fd = ::open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        libevdev* evdev = nullptr;
        if (libevdev_new_from_fd(fd, &evdev) < 0 || !libevdev_has_event_type(evdev, EV_KEY)) {
            // `evdev` is still null if libevdev could not be set up, which libevdev_free()
            // accepts.
            libevdev_free(evdev);
            ::close(fd);
            return;
        }
        devices_.push_back({node, fd, evdev, ++lastDeviceId_});
    }

    // Closes the device; the keys it held are released into `out`.
    void closeLocked(std::size_t index, std::vector<RawKeyEvent>& out) {
        // Goes by id, so that a new device that is given the same descriptor does not inherit the
        // old one's keys.
        const std::vector<RawKeyEvent> released = decoder_.removeDevice(devices_[index].id);
        out.insert(out.end(), released.begin(), released.end());
        libevdev_free(devices_[index].evdev);
        ::close(devices_[index].fd);
        devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    // Used for stopping and for a failed start. The releases gathered in `dropped` are discarded,
    // so keys held at that moment produce no event.
    void closeAllLocked() {
        std::vector<RawKeyEvent> dropped;
        while (!devices_.empty()) {
            closeLocked(devices_.size() - 1, dropped);
        }
        if (monitor_ != nullptr) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
        if (udev_ != nullptr) {
            udev_unref(udev_);
            udev_ = nullptr;
        }
    }

    // Called without the lock, so a handler may ask for key state.
    void deliver(const std::vector<RawKeyEvent>& events) {
        for (const RawKeyEvent& event : events) {
            // Tested for each event, so a handler that disables the source gets none of the rest
            // of the batch. Decoding goes on while disabled, which keeps the key state current.
            if (enabled_ && onEvent_) {
                onEvent_(event);
            }
        }
    }

    // Reads what one device has and decodes it into `out`; false when the
    // device is gone or broken.
    bool drain(Device& device, std::vector<RawKeyEvent>& out) {
        input_event events[64];
        for (;;) {
            const ssize_t n = ::read(device.fd, events, sizeof events);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                // EAGAIN means everything has been read and the device is fine; any other error,
                // such as ENODEV after unplugging, makes the caller close it. Events decoded
                // before the error stay in `out`, ahead of the releases.
                return errno == EAGAIN;
            }
            // The kernel hands out whole events only. With 24-byte events, 72 bytes are 3 events,
            // while 0 or 80 bytes mean that the stream cannot be relied on any more.
            if (n == 0 || n % static_cast<ssize_t>(sizeof(input_event)) != 0) {
                return false;
            }
            const std::span<const input_event> read(events,
                                                    static_cast<std::size_t>(n) / sizeof(input_event));
            const int fd = device.fd;
            const std::vector<RawKeyEvent> decoded =
                decoder_.feed(device.id, read, [fd] { return keysDown(fd); });
            out.insert(out.end(), decoded.begin(), decoded.end());
        }
    }

    void handleHotplug() {
        // Takes one message per call. If more are waiting, the descriptor stays readable and the
        // next poll() returns at once.
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (device == nullptr) {
            return;
        }
        const std::string action =
            udev_device_get_action(device) != nullptr ? udev_device_get_action(device) : "";
        const char* node = udev_device_get_devnode(device);
        std::vector<RawKeyEvent> released;
        {
            std::lock_guard guard(mutex_);
            // isKeyboard() has made sure that `node` is not null. Removal goes by node alone and
            // does nothing if a read error has already closed the device.
            if (action == "add" && isKeyboard(device)) {
                openLocked(node);
            } else if (action == "remove" && node != nullptr) {
                for (std::size_t i = 0; i < devices_.size(); ++i) {
                    if (devices_[i].node == node) {
                        closeLocked(i, released);
                        break;
                    }
                }
            }
        }
        udev_device_unref(device);
        // Outside the block above, so the lock is free while the handler runs.
        deliver(released);
    }

    // The thread's loop. Each pass builds the poll list afresh, because hotplug and read errors
    // change the devices: entry 0 is the wake-up, entry 1 the monitor if there is one, and the
    // devices follow from `firstDevice`. The lock is not held during poll(), which may wait
    // without limit while other threads ask for key state.
    void run() {
        bool reportedLost = false;
        for (;;) {
            std::vector<pollfd> fds{{thread_.wakeFd(), POLLIN, 0}};
            if (monitor_ != nullptr) {
                fds.push_back({udev_monitor_get_fd(monitor_), POLLIN, 0});
            }
            const std::size_t firstDevice = fds.size();
            {
                std::lock_guard guard(mutex_);
                for (const Device& device : devices_) {
                    fds.push_back({device.fd, POLLIN, 0});
                }
            }
            // After a signal (EINTR) the `revents` fields are still zero, so the pass goes on and
            // finds nothing to read.
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                break;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                break;
            }
            if (monitor_ != nullptr && (fds[1].revents & POLLIN) != 0) {
                handleHotplug();
            }
            bool anyLeft = false;
            std::vector<RawKeyEvent> decoded;
            {
                std::lock_guard guard(mutex_);
                for (std::size_t i = firstDevice; i < fds.size(); ++i) {
                    // Any flag counts, not just POLLIN: an unplugged device shows up as an error
                    // or hang-up, and the failing read in drain() then gets it closed.
                    if (fds[i].revents == 0) {
                        continue;
                    }
                    for (std::size_t d = 0; d < devices_.size(); ++d) {
                        // Looked up again by descriptor, since handleHotplug() may have changed
                        // the list after the poll. A closed device is no longer found; a new one
                        // that got the same number merely has nothing to read yet.
                        if (devices_[d].fd == fds[i].fd) {
                            if (!drain(devices_[d], decoded)) {
                                closeLocked(d, decoded);
                            }
                            // Has to leave the loop here: closeLocked() has erased an element, so
                            // `d` no longer names the same device.
                            break;
                        }
                    }
                }
                anyLeft = !devices_.empty();
            }
            deliver(decoded);
            // `reportedLost` limits this to one call per loss, although the loop keeps running and
            // waits for a keyboard to be plugged in. Delivery is switched off first, so the
            // handler already finds isEnabled() false.
            if (!anyLeft && !reportedLost) {
                reportedLost = true;
                enabled_ = false;
                if (onLost_) {
                    onLost_(QStringLiteral("keyboard device read error"));
                }
            } else if (anyLeft && reportedLost) {
                reportedLost = false; // a keyboard came back
                enabled_ = true;
            }
        }
    }

    mutable std::mutex mutex_; // guards devices_, lastDeviceId_ and decoder_
    std::vector<Device> devices_;
    int lastDeviceId_ = 0;
    EvdevKeyDecoder decoder_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    EventHandler onEvent_;
    LostHandler onLost_;
    // Atomic because these flags are used by the reading thread and by callers without the lock.
    std::atomic<bool> running_{false};
    std::atomic<bool> enabled_{false};
    KeySourceThread thread_;
};

} // namespace

std::unique_ptr<KeyEventSource> makeEvdevKeySource() {
    return std::make_unique<EvdevKeySource>();
}

// Opens the nodes itself and needs neither udev nor a running source. It stops at the first
// keyboard that this user can read.
bool hasReadableKeyboardDevice() {
    const QStringList nodes =
        QDir(QStringLiteral("/dev/input")).entryList({QStringLiteral("event*")}, QDir::System);
    for (const QString& name : nodes) {
        const QByteArray path = QFile::encodeName(QStringLiteral("/dev/input/") + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        libevdev* evdev = nullptr;
        const bool keyboard =
            libevdev_new_from_fd(fd, &evdev) == 0 && libevdev_has_event_code(evdev, EV_KEY, KEY_A);
        libevdev_free(evdev);
        ::close(fd);
        if (keyboard) {
            return true;
        }
    }
    return false;
}

} // namespace wf
