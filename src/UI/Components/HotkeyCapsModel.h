#pragma once

#include "Hotkey/HotkeyConfig.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace wf {

// One key cap of the chord row.
struct HotkeyCapItem {
    QString label;
    std::optional<QString> sideHint;
    bool highlighted = false;

    bool operator==(const HotkeyCapItem&) const = default;
};

using KeyNamer = std::function<std::optional<QString>(int keycode)>;

// The caps of `config` lit by what `pressed` holds: one per modifier in
// display order (symbol and side hint), then the key, named by `name` or "?"
// when it has no name. Without `name` keys are named on the session's layout.
std::vector<HotkeyCapItem> hotkeyCaps(const HotkeyConfig& config, const HotkeyPressState& pressed,
                                      const KeyNamer& name = {});

} // namespace wf
