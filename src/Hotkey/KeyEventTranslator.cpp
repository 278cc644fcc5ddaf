/*
 * Tracks which modifiers are held and whether caps lock is on, and turns each raw key event into
 * at most one matcher event.
 */
#include "Hotkey/KeyEventTranslator.h"

#include "Hotkey/LinuxKeyCodes.h"

namespace wf {

std::uint64_t KeyEventTranslator::flags() const {
    std::uint64_t word = capsLockOn_ ? cgEventBit(ModifierKey::capsLock) : 0;
    for (ModifierKey key : held_) {
        word |= cgEventBit(key);
    }
    return word;
}

std::optional<HotkeyMatcher::Event> KeyEventTranslator::translate(const RawKeyEvent& event) {
    if (const auto modifier = LinuxKeyCodes::modifierForLinuxCode(event.code)) {
        if (*modifier == ModifierKey::capsLock) {
            // Only value 1 toggles: acting on the release (0) or a repeat (2) too would flip the
            // state more than once per tap.
            if (event.value != 1) {
                return std::nullopt;
            }
            capsLockOn_ = !capsLockOn_;
        } else if (event.value == 1) {
            held_.insert(*modifier);
        } else if (event.value == 0) {
            held_.erase(*modifier);
        } else {
            return std::nullopt;
        }
        // held_ and capsLockOn_ are updated first, so the word already shows this change.
        return HotkeyMatcher::Event::flagsChanged(keycode(*modifier), flags());
    }
    const int code = LinuxKeyCodes::toChordKeycode(event.code);
    if (event.value == 0) {
        return HotkeyMatcher::Event::keyUp(code);
    }
    return HotkeyMatcher::Event::keyDown(code);
}

} // namespace wf
