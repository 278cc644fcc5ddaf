#pragma once

#include "Desktop/KeyEventSource.h"
#include "Hotkey/HotkeyEventTap.h"

#include <memory>
#include <mutex>

namespace wf {

// The keyboard tap on a Linux key source (evdev, or XInput2 under X11). The
// handler runs on the source's input thread ("wf.hotkey.tap"). Linux offers no
// way to take a key event away from other programs, so the handler's answer
// (the matcher's `consume`) has no effect here: every event reaches the focused
// window. A chord of modifiers only is never consumed anyway.
class SystemHotkeyEventTap final : public HotkeyEventTap {
public:
    explicit SystemHotkeyEventTap(std::shared_ptr<KeyEventSource> source)
        : source_(std::move(source)) {}
    ~SystemHotkeyEventTap() override { uninstall(); }

    bool isInstalled() const override;
    bool isEnabled() const override;
    std::expected<void, HotkeyError> install(Handler handler) override;
    void setEnabled(bool enabled) override;
    void uninstall() override;

private:
    std::shared_ptr<KeyEventSource> source_;
    mutable std::mutex lock_; // guards isInstalled_
    bool isInstalled_ = false;
};

// Key state for resyncs: EVIOCGKEY / XQueryKeymap through the same source.
class SystemHotkeyKeyState final : public HotkeyKeyStateReading {
public:
    explicit SystemHotkeyKeyState(std::shared_ptr<KeyEventSource> source)
        : source_(std::move(source)) {}

    // Caps lock follows its lock state, not the key.
    bool isModifierDown(ModifierKey key) const override;
    // A code no Linux key produces is never down.
    bool isKeyDown(int keycode) const override;

private:
    std::shared_ptr<KeyEventSource> source_;
};

} // namespace wf
