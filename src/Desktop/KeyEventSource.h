#pragma once

#include <QString>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace wf {

// One key event in Linux input codes (linux/input-event-codes.h).
struct RawKeyEvent {
    std::uint16_t code = 0;
    std::int32_t value = 0; // 0 up, 1 down, 2 auto-repeat

    bool operator==(const RawKeyEvent&) const = default;
};

// A global source of keyboard events, read on its own named input thread.
// Linux cannot take an event away from other programs: whatever a handler
// decides, every event still reaches the focused window.
class KeyEventSource {
public:
    using EventHandler = std::function<void(const RawKeyEvent&)>;
    // The source stopped delivering (device read error, lost display); the
    // text names why, for the log.
    using LostHandler = std::function<void(const QString& reason)>;

    virtual ~KeyEventSource() = default;

    // Starts reading; fails with an English reason when no keyboard can be read.
    virtual std::expected<void, QString> start(EventHandler onEvent, LostHandler onLost) = 0;
    // Stops reading and joins the input thread; never called from it.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Running and still delivering.
    virtual bool isEnabled() const = 0;
    // Pauses or resumes delivery without closing the devices.
    virtual void setEnabled(bool enabled) = 0;

    // Whether a key is down right now (EVIOCGKEY / XQueryKeymap); any thread.
    virtual bool isKeyDown(std::uint16_t code) const = 0;
    // The caps-lock state (its LED), not whether the key is held.
    virtual bool isCapsLockOn() const = 0;
    // Whether the source hears only the chord it was started with (a desktop
    // shortcut), so a new chord needs a new start.
    virtual bool bindsChord() const { return false; }
};

// evdev keyboards (libevdev), with hot-plug through libudev.
std::unique_ptr<KeyEventSource> makeEvdevKeySource();
// X11 XInput2 raw key events of the display in $DISPLAY.
std::unique_ptr<KeyEventSource> makeXInput2KeySource();
// The stand-in: never starts.
std::unique_ptr<KeyEventSource> makeNullKeySource();
// Whether some keyboard event device can be opened for reading.
bool hasReadableKeyboardDevice();

} // namespace wf
