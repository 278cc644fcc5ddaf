#pragma once

#include "Desktop/KeyEventSource.h"
#include "Hotkey/HotkeyMatcher.h"

#include <optional>
#include <set>

namespace wf {

// Turns Linux key events into the matcher's events: a modifier key going down
// or up becomes a flags change carrying the whole modifier-flags word (the
// side bits of every held modifier, and the caps-lock state, which a press of
// caps lock toggles); other keys become key-down (also for auto-repeat) and
// key-up in chord-model key codes. Modifier repeats carry no news and give
// nothing. One input thread feeds it.
class KeyEventTranslator {
public:
    explicit KeyEventTranslator(bool capsLockOn = false)
        : capsLockOn_(capsLockOn) {}

    std::optional<HotkeyMatcher::Event> translate(const RawKeyEvent& event);
    std::uint64_t flags() const;

private:
    std::set<ModifierKey> held_;
    bool capsLockOn_;
};

} // namespace wf
