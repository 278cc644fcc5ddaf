#pragma once

#include <QString>
#include <cstdint>
#include <memory>

namespace wf {

// A keyboard layout: what a key types. Keys are Linux input key codes
// (evdev, linux/input-event-codes.h).
class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;

    // The text the key types in the active group with no modifier held (its
    // first level); empty for a key that types no character and for a dead key.
    virtual QString unshiftedText(std::uint16_t linuxCode) const = 0;
    // The name of the keysym the key sends at its first level ("a",
    // "ISO_Level3_Shift" for right Alt on German layouts, "Alt_R" on US ones);
    // empty when the key sends none.
    virtual QString keysymName(std::uint16_t linuxCode) const {
        (void)linuxCode;
        return {};
    }
};

// XKB rule names; an empty field takes the XKB_DEFAULT_* variable, then the
// library default.
struct XkbRuleNames {
    QString rules;
    QString model;
    QString layout;
    QString variant;
    QString options;
};

// A layout compiled from rule names, in its first group; null when the names
// do not compile.
std::unique_ptr<KeyboardLayout> makeXkbKeyboardLayout(const XkbRuleNames& names);

// The session's layout as it is at this moment: the X server's keymap and
// active group of the core keyboard, else the XKB_DEFAULT_* variables; null
// when neither gives a keymap.
std::unique_ptr<KeyboardLayout> sessionKeyboardLayout();

} // namespace wf
