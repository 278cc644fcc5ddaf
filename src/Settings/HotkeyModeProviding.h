#pragma once

#include "Hotkey/HotkeyConfig.h"

#include <functional>

namespace wf {

// The narrow view of the settings that the dictation state machine holds.
// Main thread.
class HotkeyModeProviding {
public:
    virtual ~HotkeyModeProviding() = default;
    // The current hold-or-toggle mode.
    virtual HotkeyMode hotkeyMode() const = 0;
    // The slot called with the new mode when it changes; assign to replace.
    virtual std::function<void(HotkeyMode)>& onHotkeyModeChange() = 0;
};

} // namespace wf
