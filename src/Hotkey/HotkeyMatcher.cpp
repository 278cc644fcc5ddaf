/*
 * Tracks the held keys and reports only the edges: one press when the chord becomes complete, one
 * release when it stops being so. process() first updates the held state from the event, then
 * evaluateTransition() compares the match with isMatching_. resync() and reset() can end a hold
 * but never start one, while reconfigure() can do either.
 */
#include "Hotkey/HotkeyMatcher.h"

#include <algorithm>

namespace wf {

QString HotkeyMatcher::Event::logName() const {
    switch (kind) {
    case Kind::flagsChanged:
        return QStringLiteral("flagsChanged");
    case Kind::keyDown:
        return QStringLiteral("keyDown");
    case Kind::keyUp:
        break;
    }
    return QStringLiteral("keyUp");
}

bool HotkeyMatcher::matchesConfig(bool othersBeside) const {
    if (!config_.isValid()) {
        return false;
    }
    // With chord {A, B} and {A, B, X} held, a new press fails the exact comparison, but a running
    // hold passes, since {A, B} is included. std::ranges::includes needs both sets in the same
    // sort order.
    if (othersBeside ? !std::ranges::includes(pressedModifiers_, config_.modifiers)
                     : pressedModifiers_ != config_.modifiers) {
        return false;
    }
    // A chord without an ordinary key ignores pressedKeycode_, so typing does not end its hold.
    return !config_.keycode || pressedKeycode_ == config_.keycode;
}

HotkeyMatcher::Outcome HotkeyMatcher::evaluateTransition(bool forKeyEvent, bool keepsHold) {
    Outcome outcome;
    const bool matches = matchesConfig(keepsHold && isMatching_);
    if (matches && !isMatching_) {
        isMatching_ = true;
        outcome.didPress = true;
    } else if (!matches && isMatching_) {
        isMatching_ = false;
        outcome.didRelease = true;
    } else if (!matches) {
        return outcome; // idle stays idle: never consumed
    }
    // Reached on a press, on a release and during a hold. The key-up that ends the chord is thus
    // dropped like the key-down that began it, while modifier events pass through.
    outcome.consume = forKeyEvent;
    return outcome;
}

HotkeyMatcher::Outcome HotkeyMatcher::process(const Event& event) {
    std::optional<ModifierKey> changedModifier;
    bool wentDown = false;
    switch (event.kind) {
    case Event::Kind::flagsChanged: {
        changedModifier = modifierKeyFromKeycode(event.keycode);
        if (!changedModifier) {
            return {};
        }
        wentDown = (event.flagsRaw & cgEventBit(*changedModifier)) != 0;
        if (wentDown) {
            pressedModifiers_.insert(*changedModifier);
        } else {
            pressedModifiers_.erase(*changedModifier);
        }
        // A release whose own event was lost is repaired here.
        std::erase_if(pressedModifiers_,
                      [&](ModifierKey key) { return (event.flagsRaw & cgEventBit(key)) == 0; });
        break;
    }
    case Event::Kind::keyDown:
        if (pressedKeycode_ == event.keycode) { // auto-repeat
            Outcome repeat;
            // Repeats of a held key change no state, but must be dropped too, or the chord's key
            // would type into the focused window.
            repeat.consume = isPaused || isMatching_;
            return repeat;
        }
        // Only the latest ordinary key is tracked. If 96 goes down while 49 is held, 96 replaces
        // it, a chord on 49 is released, and the later key-up of 49 is ignored.
        pressedKeycode_ = event.keycode;
        break;
    case Event::Kind::keyUp:
        if (pressedKeycode_ != event.keycode) {
            return {};
        }
        pressedKeycode_.reset();
        break;
    }
    // The held keys were updated above even though nothing is evaluated, so the first change after
    // the pause is judged against the current state.
    if (isPaused) {
        Outcome paused;
        paused.consume = true;
        paused.stateChanged = true;
        return paused;
    }
    Outcome outcome = evaluateTransition(event.isKeyEvent());
    outcome.stateChanged = true;
    // Also set when the chord is merely incomplete; whoever reads it has to subtract the chord's
    // own modifiers.
    if (changedModifier && wentDown && config_.modifiers.contains(*changedModifier) && !isMatching_) {
        outcome.rejectedPressModifiers = pressedModifiers_;
    }
    return outcome;
}

HotkeyMatcher::Outcome HotkeyMatcher::resync(const ModifierSet& modifiers, std::optional<int> keycode) {
    ModifierSet stillHeld;
    // The intersection can only remove modifiers. One that is reported down but was never seen as
    // an event is not added.
    std::ranges::set_intersection(modifiers, pressedModifiers_, std::inserter(stillHeld, stillHeld.end()));
    Outcome outcome;
    outcome.stateChanged = stillHeld != pressedModifiers_ || keycode != pressedKeycode_;
    pressedModifiers_ = std::move(stillHeld);
    pressedKeycode_ = keycode;
    if (isMatching_ && !isPaused && !matchesConfig(true)) {
        isMatching_ = false;
        outcome.didRelease = true;
    }
    return outcome;
}

// May return didPress at once if the keys already held are exactly the new chord. Nothing is
// consumed, as no event is involved.
HotkeyMatcher::Outcome HotkeyMatcher::reconfigure(const HotkeyConfig& config) {
    config_ = config;
    // Another chord is judged afresh: the held keys make it up exactly or not.
    return evaluateTransition(false, false);
}

HotkeyMatcher::Outcome HotkeyMatcher::reset() {
    pressedModifiers_.clear();
    pressedKeycode_.reset();
    Outcome outcome;
    outcome.stateChanged = true;
    if (isMatching_) {
        isMatching_ = false;
        outcome.didRelease = true;
    }
    return outcome;
}

} // namespace wf
