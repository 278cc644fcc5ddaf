#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <vector>

namespace wf {

// The ten side-specific keys a push-to-talk chord is made of, in declaration
// order (also the order of kAllModifierKeys). The raw value is the case name;
// it is what "hotkey-config.json" and log metadata carry.
enum class ModifierKey {
    leftCmd,
    rightCmd,
    leftShift,
    rightShift,
    leftOption,
    rightOption,
    leftCtrl,
    rightCtrl,
    fn,
    capsLock
};

inline constexpr std::array<ModifierKey, 10> kAllModifierKeys{
    ModifierKey::leftCmd,    ModifierKey::rightCmd,    ModifierKey::leftShift, ModifierKey::rightShift,
    ModifierKey::leftOption, ModifierKey::rightOption, ModifierKey::leftCtrl,  ModifierKey::rightCtrl,
    ModifierKey::fn,         ModifierKey::capsLock,
};

QString rawValue(ModifierKey key);
std::optional<ModifierKey> modifierKeyFromRaw(const QString& raw);

// The key facts of a modifier. `keycode` and `cgEventBit` are the codes the
// stored chord format is defined in (the virtual key code of the physical key
// and its side-specific bit in the modifier-flags word; fn = 0x800000, caps
// lock = 0x10000); the key sources translate their platform's codes to these.
int keycode(ModifierKey key);
std::uint64_t cgEventBit(ModifierKey key);
// Key-cap name ("Super", "⇧", "Alt", "Strg", "fn", "⇪").
QString symbol(ModifierKey key);
// "L" or "R" for the side keys, absent for fn and caps lock.
std::optional<QString> sideHint(ModifierKey key);
// German name: "linke Super", "rechte Alt", "fn", "Caps-Lock".
QString label(ModifierKey key);
// Display order 0-9: fn, left/right Strg, left/right Alt, left/right ⇧, left/right Super, ⇪.
int sortOrder(ModifierKey key);

// The first modifier (declaration order) whose key code is `code`.
std::optional<ModifierKey> modifierKeyFromKeycode(int code);

using ModifierSet = std::set<ModifierKey>;

// The configured push-to-talk chord: a set of modifiers and optionally one
// ordinary key. Value type.
struct HotkeyConfig {
    ModifierSet modifiers;
    std::optional<int> keycode;

    // Right Option alone: a fresh installation's chord and the replacement of
    // an unusable one.
    static HotkeyConfig defaultConfig();

    // A chord needs at least one modifier, whatever its key.
    bool isValid() const { return !modifiers.empty(); }
    // The modifiers in ascending sortOrder.
    std::vector<ModifierKey> sortedModifiers() const;

    // {"modifiers": [raw values…], "keycode": n} with "keycode" only when present.
    nlohmann::json toJSON() const;
    // Absent when "modifiers" is missing or not an array of raw values, or
    // "keycode" is neither absent, null nor an integer.
    static std::optional<HotkeyConfig> fromJSON(const nlohmann::json& object);

    bool operator==(const HotkeyConfig&) const = default;
};

// What the matcher believes is held right now.
struct HotkeyPressState {
    ModifierSet modifiers;
    std::optional<int> keycode;

    bool isEmpty() const { return modifiers.empty() && !keycode; }
    // The chord is valid, the held modifiers equal its modifiers exactly, and
    // it has no key or the held key is its key. With a modifiers-only chord a
    // held ordinary key does not spoil the match.
    bool matches(const HotkeyConfig& config) const;

    bool operator==(const HotkeyPressState&) const = default;
};

// Observable holder of the held keys for the views. Main thread only.
class HotkeyLiveState : public QObject {
    Q_OBJECT

public:
    explicit HotkeyLiveState(QObject* parent = nullptr);

    const HotkeyPressState& state() const { return state_; }
    // Assigning the current state again notifies nobody.
    void setState(const HotkeyPressState& state);

Q_SIGNALS:
    void stateChanged();

private:
    HotkeyPressState state_;
};

// Dictate while the chord is held, or press once to start and again to stop.
enum class HotkeyMode { hold, toggle };

inline constexpr std::array<HotkeyMode, 2> kAllHotkeyModes{HotkeyMode::hold, HotkeyMode::toggle};

QString rawValue(HotkeyMode mode);
std::optional<HotkeyMode> hotkeyModeFromRaw(const QString& raw);
// "Halten (Push-to-Talk)" / "Feststellen (Start/Stop)".
QString displayName(HotkeyMode mode);

} // namespace wf
