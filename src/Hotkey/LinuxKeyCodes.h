#pragma once

#include "Desktop/PortalShortcutKeySource.h"
#include "Hotkey/HotkeyConfig.h"

#include <cstdint>
#include <optional>

namespace wf {

// Translation between Linux input key codes (evdev, linux/input-event-codes.h;
// X11 key codes are these plus 8) and the key codes of the chord model, which
// are the Mac virtual key codes the stored "hotkey-config.json" is written in.
// A Linux key without a Mac counterpart maps to `unmappedBase` + its code.
namespace LinuxKeyCodes {

constexpr int unmappedBase = 0x10000;

// The chord-model key code of a Linux key.
int toChordKeycode(std::uint16_t linuxCode);
// The Linux key of a chord-model key code; absent for codes no key produces.
std::optional<std::uint16_t> toLinuxCode(int chordKeycode);

// Right Option is KEY_RIGHTALT (AltGr on German layouts), left Command
// KEY_LEFTMETA, fn KEY_FN, caps lock KEY_CAPSLOCK, and so on.
std::uint16_t linuxCode(ModifierKey key);
std::optional<ModifierKey> modifierForLinuxCode(std::uint16_t linuxCode);

// The chord as a PC keyboard names it, for texts: the modifiers in display
// order ("linke Strg + rechte Alt"), then the key ("… + A", "… + F5",
// "… + Leertaste"; "Taste <Linux code>" for a key without a printed name).
QString chordName(const HotkeyConfig& config);
// What the overlay says when a press of the chord was refused because the
// modifiers `others` were held as well.
QString refusedPressNotice(const ModifierSet& others);

// The chord as the desktop's shortcut portal is asked to bind it: its keys
// (modifiers in display order, then the key), its trigger notation and a
// German description. Absent for a chord the portal notation cannot name.
std::optional<PortalShortcutChord> portalShortcutChord(const HotkeyConfig& config);

} // namespace LinuxKeyCodes
} // namespace wf
