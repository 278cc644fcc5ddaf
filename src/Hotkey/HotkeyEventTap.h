#pragma once

#include "Hotkey/HotkeyConfig.h"
#include "Hotkey/HotkeyMatcher.h"

#include <QString>
#include <expected>
#include <functional>
#include <variant>

namespace wf {

enum class HotkeyError { tapCreateFailed };

// "tapCreateFailed"
QString hotkeyErrorCaseName(HotkeyError error);

// What the keyboard tap hands its handler: a keyboard event, or the news that
// the tap stopped delivering (on Linux: a device read error or a lost display
// connection), with a reason for the log.
struct HotkeyTapDisabled {
    QString reason;
};
using HotkeyTapSignal = std::variant<HotkeyMatcher::Event, HotkeyTapDisabled>;

// The global keyboard tap. The handler runs on the tap's input thread and
// answers whether the event should be dropped from the stream.
class HotkeyEventTap {
public:
    using Handler = std::function<bool(const HotkeyTapSignal&)>;

    virtual ~HotkeyEventTap() = default;
    virtual bool isInstalled() const = 0;
    virtual bool isEnabled() const = 0;
    // Main thread. Fails with tapCreateFailed when no keyboard can be read.
    virtual std::expected<void, HotkeyError> install(Handler handler) = 0;
    virtual void setEnabled(bool enabled) = 0;
    // Safe when nothing is installed; never waits for a running handler.
    virtual void uninstall() = 0;
};

// Which keys are down right now; stateless, any thread.
class HotkeyKeyStateReading {
public:
    virtual ~HotkeyKeyStateReading() = default;
    virtual bool isModifierDown(ModifierKey key) const = 0;
    virtual bool isKeyDown(int keycode) const = 0;
};

} // namespace wf
