#pragma once

#include "Hotkey/HotkeyConfig.h"

namespace wf {

// The `hotkey` settings group: the chord ("hotkey-config.json") and the
// hold-or-toggle mode (user defaults).
struct HotkeySettings {
    HotkeyConfig config = HotkeyConfig::defaultConfig();
    HotkeyMode mode = HotkeyMode::hold;

    bool operator==(const HotkeySettings&) const = default;
};

} // namespace wf
