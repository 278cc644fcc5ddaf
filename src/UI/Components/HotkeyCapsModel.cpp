/*
 * Builds the cap list of a chord row from a hotkey and the keys now held.
 */
#include "UI/Components/HotkeyCapsModel.h"

#include "Hotkey/HotkeyDescription.h"

namespace wf {

std::vector<HotkeyCapItem> hotkeyCaps(const HotkeyConfig& config, const HotkeyPressState& pressed,
                                      const KeyNamer& name) {
    std::vector<HotkeyCapItem> caps;
    for (ModifierKey key : config.sortedModifiers()) {
        caps.push_back({symbol(key), sideHint(key), pressed.modifiers.contains(key)});
    }
    if (config.keycode) {
        // An empty std::function throws when called, hence the test; a given namer that finds no
        // name yields "?", not keyName's answer.
        const std::optional<QString> keyLabel = name ? name(*config.keycode) : keyName(*config.keycode);
        caps.push_back(
            {keyLabel.value_or(QStringLiteral("?")), std::nullopt, pressed.keycode == config.keycode});
    }
    return caps;
}

} // namespace wf
