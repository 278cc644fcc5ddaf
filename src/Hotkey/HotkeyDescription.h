#pragma once

#include "Hotkey/HotkeyConfig.h"

#include <QString>
#include <optional>

namespace wf {

class KeyboardLayout;

// The printable name of a chord key code: a fixed name for space, return,
// tab, backspace, escape, the arrows and F1–F12 ("Space", "↵", "F5"), every
// other key the upper-cased character it types on `layout` with no modifier
// held. Absent for a dead key, a control character or a key the layout gives
// nothing for.
std::optional<QString> keyName(int keycode, const KeyboardLayout* layout);
// The same on the session's keyboard layout as it is now.
std::optional<QString> keyName(int keycode);

// The configured chord as German texts for the user.
struct HotkeyDescription {
    QString keyCapLabel; // the chord's key-cap names: "Strg + Super + Space"
    QString subtitle;    // spelled out: "linke Strg + rechte Alt + Space"
    QString onelineHint; // "Halte … gedrückt zum Diktieren."

    static HotkeyDescription from(const HotkeyConfig& config, const KeyboardLayout* layout);
    // On the session's keyboard layout.
    static HotkeyDescription from(const HotkeyConfig& config);

    bool operator==(const HotkeyDescription&) const = default;
};

} // namespace wf
