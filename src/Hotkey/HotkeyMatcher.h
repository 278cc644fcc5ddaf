#pragma once

#include "Hotkey/HotkeyConfig.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

namespace wf {

// The pure state machine behind the push-to-talk key: follows the held
// modifiers and the one ordinary key, and decides per keyboard event whether
// the chord was pressed or released. A press needs exactly the chord's
// modifiers; a held chord ends when one of its own keys goes up, not when
// another modifier joins it. No I/O, no lock, no clock; the hotkey
// monitor owns one and feeds it under its lock. Key codes are those of the
// chord model (see HotkeyConfig.h).
class HotkeyMatcher {
public:
    // A keyboard event as the key source delivers it.
    struct Event {
        enum class Kind { flagsChanged, keyDown, keyUp };
        Kind kind = Kind::keyDown;
        int keycode = 0;
        std::uint64_t flagsRaw = 0; // flagsChanged only: the whole modifier-flags word

        static Event flagsChanged(int keycode, std::uint64_t flags) {
            return {Kind::flagsChanged, keycode, flags};
        }
        static Event keyDown(int keycode) { return {Kind::keyDown, keycode, 0}; }
        static Event keyUp(int keycode) { return {Kind::keyUp, keycode, 0}; }

        bool isKeyEvent() const { return kind != Kind::flagsChanged; }
        // "flagsChanged", "keyDown", "keyUp"
        QString logName() const;
        bool operator==(const Event&) const = default;
    };

    // What one step produced.
    struct Outcome {
        bool didPress = false;
        bool didRelease = false;
        bool consume = false;      // drop the event from the stream (where the platform can)
        bool stateChanged = false; // the held state changed
        std::optional<ModifierSet> rejectedPressModifiers;

        bool operator==(const Outcome&) const = default;
    };

    explicit HotkeyMatcher(HotkeyConfig config)
        : config_(std::move(config)) {}

    Outcome process(const Event& event);
    // Corrects the held state from the keys the system reports as down.
    Outcome resync(const ModifierSet& modifiers, std::optional<int> keycode);
    // Takes a new chord and evaluates the held keys against it at once.
    Outcome reconfigure(const HotkeyConfig& config);
    // Forgets everything held.
    Outcome reset();

    bool isPaused = false;

    const HotkeyConfig& config() const { return config_; }
    const ModifierSet& pressedModifiers() const { return pressedModifiers_; }
    std::optional<int> pressedKeycode() const { return pressedKeycode_; }
    bool isMatching() const { return isMatching_; }
    HotkeyPressState snapshot() const { return {pressedModifiers_, pressedKeycode_}; }

private:
    // Whether the held keys make up the chord. A press needs the chord's
    // modifiers and no other; with `othersBeside` (a chord already held)
    // other modifiers may be held beside them. They go down and up beside a
    // hold as key events of their own on Linux, also those of this program's
    // own paste (the previous dictation's Ctrl+V, posted while the next one
    // is held), and one hold stays one dictation.
    bool matchesConfig(bool othersBeside) const;
    // `keepsHold`: a held chord stays held while its own keys are down.
    Outcome evaluateTransition(bool forKeyEvent, bool keepsHold = true);

    HotkeyConfig config_;
    ModifierSet pressedModifiers_;
    std::optional<int> pressedKeycode_;
    bool isMatching_ = false;
};

} // namespace wf
