/*
 * Implements the push-to-talk chord: modifier facts, its JSON form and its comparison with the
 * held keys. One table indexed by the enum value answers the per-modifier questions, so names,
 * codes and sort positions stay together. JSON reading is strict about types and ranges but
 * accepts an empty modifier list, which isValid and matches then treat as unusable. The live state
 * passes changes on to observers through a signal.
 */
#include "Hotkey/HotkeyConfig.h"

#include "Storage/RawValueEnum.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace wf {
namespace {

struct ModifierFacts {
    const char* raw;
    int keycode;
    std::uint64_t flagBit;
    const char* symbol;
    const char* sideHint; // nullptr: none
    const char* label;
    int sortOrder;
};

// The enum value is the row index, so the rows must stay in the declaration order of ModifierKey;
// swapping two rows would silently exchange the facts of two keys. A new modifier needs a row here
// as well as an entry in kAllModifierKeys.
const ModifierFacts& facts(ModifierKey key) {
    // Key names as PC keyboards label them (Super, Alt, Strg) and German
    // desktops name them (Umschalt); the symbols are the key caps' glyphs.
    static const std::array<ModifierFacts, 10> table{{
        {"leftCmd", 55, 0x8, "Super", "L", "linke Super", 7},
        {"rightCmd", 54, 0x10, "Super", "R", "rechte Super", 8},
        {"leftShift", 56, 0x2, "⇧", "L", "linke Umschalt", 5},
        {"rightShift", 60, 0x4, "⇧", "R", "rechte Umschalt", 6},
        {"leftOption", 58, 0x20, "Alt", "L", "linke Alt", 3},
        {"rightOption", 61, 0x40, "Alt", "R", "rechte Alt", 4},
        {"leftCtrl", 59, 0x1, "Strg", "L", "linke Strg", 1},
        {"rightCtrl", 62, 0x2000, "Strg", "R", "rechte Strg", 2},
        {"fn", 63, 0x800000, "fn", nullptr, "fn", 0},
        {"capsLock", 57, 0x10000, "⇪", nullptr, "Caps-Lock", 9},
    }};
    return table[static_cast<std::size_t>(key)];
}

} // namespace

QString rawValue(ModifierKey key) {
    return QString::fromLatin1(facts(key).raw);
}

std::optional<ModifierKey> modifierKeyFromRaw(const QString& raw) {
    return enumFromRaw(kAllModifierKeys, raw);
}

int keycode(ModifierKey key) {
    return facts(key).keycode;
}

std::uint64_t cgEventBit(ModifierKey key) {
    return facts(key).flagBit;
}

// Decoded as UTF-8 because the table holds glyphs such as "⇧" that Latin-1 cannot represent.
QString symbol(ModifierKey key) {
    return QString::fromUtf8(facts(key).symbol);
}

std::optional<QString> sideHint(ModifierKey key) {
    const char* hint = facts(key).sideHint;
    if (hint == nullptr) {
        return std::nullopt;
    }
    return QString::fromLatin1(hint);
}

QString label(ModifierKey key) {
    return QString::fromUtf8(facts(key).label);
}

int sortOrder(ModifierKey key) {
    return facts(key).sortOrder;
}

// Searches the table by key code: 61 gives rightOption, while the code of an ordinary key gives
// nullopt.
std::optional<ModifierKey> modifierKeyFromKeycode(int code) {
    for (ModifierKey key : kAllModifierKeys) {
        if (facts(key).keycode == code) {
            return key;
        }
    }
    return std::nullopt;
}

HotkeyConfig HotkeyConfig::defaultConfig() {
    return HotkeyConfig{{ModifierKey::rightOption}, std::nullopt};
}

// The set iterates in declaration order, which is not display order: leftCmd, leftCtrl, fn have
// positions 7, 1, 0 and come out as fn, leftCtrl, leftCmd.
std::vector<ModifierKey> HotkeyConfig::sortedModifiers() const {
    std::vector<ModifierKey> sorted(modifiers.begin(), modifiers.end());
    std::ranges::sort(sorted, {}, [](ModifierKey key) { return sortOrder(key); });
    return sorted;
}

// Modifiers are written in the set's order, so equal chords give equal JSON however they were put
// together.
nlohmann::json HotkeyConfig::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    nlohmann::json list = nlohmann::json::array();
    for (ModifierKey key : modifiers) {
        list.push_back(facts(key).raw);
    }
    object["modifiers"] = std::move(list);
    if (keycode) {
        object["keycode"] = *keycode;
    }
    return object;
}

std::optional<HotkeyConfig> HotkeyConfig::fromJSON(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto modifiersIt = object.find("modifiers");
    if (modifiersIt == object.end() || !modifiersIt->is_array()) {
        return std::nullopt;
    }
    HotkeyConfig config;
    for (const nlohmann::json& element : *modifiersIt) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        const auto key = modifierKeyFromRaw(QString::fromStdString(element.get<std::string>()));
        if (!key) {
            return std::nullopt;
        }
        // A modifier listed twice collapses into one, because the target is a set.
        config.modifiers.insert(*key);
    }
    const auto keycodeIt = object.find("keycode");
    if (keycodeIt != object.end() && !keycodeIt->is_null()) {
        if (!keycodeIt->is_number_integer()) {
            return std::nullopt;
        }
        // Parsed non-negative integers are stored as unsigned. They are compared as unsigned
        // before narrowing, since reading 18446744073709551615 as a signed value would give -1 and
        // pass the range check below. 2147483648 is rejected as one above the int maximum.
        if (keycodeIt->is_number_unsigned()) {
            const auto value = keycodeIt->get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
                return std::nullopt;
            }
            config.keycode = static_cast<int>(value);
        } else {
            // Reached by negative numbers and by objects built in memory from an int, as toJSON
            // does.
            const auto value = keycodeIt->get<std::int64_t>();
            if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
                return std::nullopt;
            }
            config.keycode = static_cast<int>(value);
        }
    }
    return config;
}

bool HotkeyPressState::matches(const HotkeyConfig& config) const {
    // Without the validity check an empty chord would match while nothing is held. The sets must
    // be equal: a chord of rightOption does not match when rightShift is held too.
    if (!config.isValid() || modifiers != config.modifiers) {
        return false;
    }
    return !config.keycode || keycode == config.keycode;
}

HotkeyLiveState::HotkeyLiveState(QObject* parent)
    : QObject(parent) {}

void HotkeyLiveState::setState(const HotkeyPressState& state) {
    if (state == state_) {
        return;
    }
    // Stored before the signal, so a slot that calls state() sees the new value.
    state_ = state;
    Q_EMIT stateChanged();
}

QString rawValue(HotkeyMode mode) {
    switch (mode) {
    case HotkeyMode::hold:
        return QStringLiteral("hold");
    case HotkeyMode::toggle:
        return QStringLiteral("toggle");
    }
    // Reached only by a value outside the enumerators; the result is then a null string.
    return {};
}

std::optional<HotkeyMode> hotkeyModeFromRaw(const QString& raw) {
    return enumFromRaw(kAllHotkeyModes, raw);
}

QString displayName(HotkeyMode mode) {
    switch (mode) {
    case HotkeyMode::hold:
        return QStringLiteral("Halten (Push-to-Talk)");
    case HotkeyMode::toggle:
        return QStringLiteral("Feststellen (Start/Stop)");
    }
    return {};
}

} // namespace wf
