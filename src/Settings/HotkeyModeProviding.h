#pragma once

#include "Foundation/ChangeSignal.h"
#include "Hotkey/HotkeyConfig.h"

namespace wf {

// The narrow view of the settings that the dictation state machine holds.
// Main thread.
class HotkeyModeProviding {
public:
    virtual ~HotkeyModeProviding() = default;
    // The current hold-or-toggle mode.
    virtual HotkeyMode hotkeyMode() const = 0;
    // Notified with the new mode when it changes.
    virtual ChangeSignal<HotkeyMode>& hotkeyModeChanged() = 0;
};

} // namespace wf
