/*
 * Converts key codes in both directions through one constant table, and builds the German chord
 * texts and the portal request on top of it. Chord codes are turned back into Linux codes before a
 * key is named or bound, so names are chosen by physical key position and not by the active
 * layout. The session's layout comes in only for the portal trigger, which is spelled in keysym
 * names.
 */
#include "Hotkey/LinuxKeyCodes.h"

#include "Desktop/KeyboardLayout.h"

#include <QStringList>
#include <linux/input-event-codes.h>
#include <utility>

namespace wf::LinuxKeyCodes {

namespace {

// Linux key → Mac virtual key code (ANSI positions; KEY_102ND is the ISO key).
constexpr std::pair<std::uint16_t, int> kTable[] = {
    {KEY_A, 0},           {KEY_S, 1},          {KEY_D, 2},          {KEY_F, 3},          {KEY_H, 4},
    {KEY_G, 5},           {KEY_Z, 6},          {KEY_X, 7},          {KEY_C, 8},          {KEY_V, 9},
    {KEY_102ND, 10},      {KEY_B, 11},         {KEY_Q, 12},         {KEY_W, 13},         {KEY_E, 14},
    {KEY_R, 15},          {KEY_Y, 16},         {KEY_T, 17},         {KEY_1, 18},         {KEY_2, 19},
    {KEY_3, 20},          {KEY_4, 21},         {KEY_6, 22},         {KEY_5, 23},         {KEY_EQUAL, 24},
    {KEY_9, 25},          {KEY_7, 26},         {KEY_MINUS, 27},     {KEY_8, 28},         {KEY_0, 29},
    {KEY_RIGHTBRACE, 30}, {KEY_O, 31},         {KEY_U, 32},         {KEY_LEFTBRACE, 33}, {KEY_I, 34},
    {KEY_P, 35},          {KEY_ENTER, 36},     {KEY_L, 37},         {KEY_J, 38},         {KEY_APOSTROPHE, 39},
    {KEY_K, 40},          {KEY_SEMICOLON, 41}, {KEY_BACKSLASH, 42}, {KEY_COMMA, 43},     {KEY_SLASH, 44},
    {KEY_N, 45},          {KEY_M, 46},         {KEY_DOT, 47},       {KEY_TAB, 48},       {KEY_SPACE, 49},
    {KEY_GRAVE, 50},      {KEY_BACKSPACE, 51}, {KEY_ESC, 53},       {KEY_RIGHTMETA, 54}, {KEY_LEFTMETA, 55},
    {KEY_LEFTSHIFT, 56},  {KEY_CAPSLOCK, 57},  {KEY_LEFTALT, 58},   {KEY_LEFTCTRL, 59},  {KEY_RIGHTSHIFT, 60},
    {KEY_RIGHTALT, 61},   {KEY_RIGHTCTRL, 62}, {KEY_FN, 63},        {KEY_F17, 64},       {KEY_KPDOT, 65},
    {KEY_KPASTERISK, 67}, {KEY_KPPLUS, 69},    {KEY_NUMLOCK, 71},   {KEY_VOLUMEUP, 72},  {KEY_VOLUMEDOWN, 73},
    {KEY_MUTE, 74},       {KEY_KPSLASH, 75},   {KEY_KPENTER, 76},   {KEY_KPMINUS, 78},   {KEY_F18, 79},
    {KEY_F19, 80},        {KEY_KPEQUAL, 81},   {KEY_KP0, 82},       {KEY_KP1, 83},       {KEY_KP2, 84},
    {KEY_KP3, 85},        {KEY_KP4, 86},       {KEY_KP5, 87},       {KEY_KP6, 88},       {KEY_KP7, 89},
    {KEY_F20, 90},        {KEY_KP8, 91},       {KEY_KP9, 92},       {KEY_F5, 96},        {KEY_F6, 97},
    {KEY_F7, 98},         {KEY_F3, 99},        {KEY_F8, 100},       {KEY_F9, 101},       {KEY_F11, 103},
    {KEY_F13, 105},       {KEY_F16, 106},      {KEY_F14, 107},      {KEY_F10, 109},      {KEY_COMPOSE, 110},
    {KEY_F12, 111},       {KEY_F15, 113},      {KEY_INSERT, 114},   {KEY_HOME, 115},     {KEY_PAGEUP, 116},
    {KEY_DELETE, 117},    {KEY_F4, 118},       {KEY_END, 119},      {KEY_F2, 120},       {KEY_PAGEDOWN, 121},
    {KEY_F1, 122},        {KEY_LEFT, 123},     {KEY_RIGHT, 124},    {KEY_DOWN, 125},     {KEY_UP, 126},
};

} // namespace

// A scan of the table, with a fallback that keeps the result reversible: a key without a row, such
// as KEY_F21 (191), becomes 65536 + 191 = 65727, far above the Mac codes in the table, and
// toLinuxCode() subtracts the base again.
int toChordKeycode(std::uint16_t linuxCode) {
    for (const auto& [linuxKey, mac] : kTable) {
        if (linuxKey == linuxCode) {
            return mac;
        }
    }
    return unmappedBase + linuxCode;
}

// Table rows come first, then the range 0x10000 to 0x1FFFF, whose upper bound makes the difference
// fit 16 bits. A code in neither, such as 52 or a negative one, has no Linux key.
std::optional<std::uint16_t> toLinuxCode(int chordKeycode) {
    for (const auto& [linuxKey, mac] : kTable) {
        if (mac == chordKeycode) {
            return linuxKey;
        }
    }
    if (chordKeycode >= unmappedBase && chordKeycode <= unmappedBase + 0xFFFF) {
        return static_cast<std::uint16_t>(chordKeycode - unmappedBase);
    }
    return std::nullopt;
}

std::uint16_t linuxCode(ModifierKey key) {
    // Dereferenced without a check: a modifier's keycode must be one toLinuxCode() can resolve.
    // Removing a modifier's row from kTable would make this undefined behaviour.
    return *toLinuxCode(keycode(key));
}

std::optional<ModifierKey> modifierForLinuxCode(std::uint16_t code) {
    // Goes by way of the chord code, so kTable stays the one place that ties a modifier to its
    // Linux key.
    return modifierKeyFromKeycode(toChordKeycode(code));
}

namespace {

QString keyName(int chordKeycode) {
    const std::optional<std::uint16_t> code = toLinuxCode(chordKeycode);
    if (!code) {
        // Without a Linux key the chord code is the only number left to show; the last fallback
        // below shows the Linux code instead.
        return QStringLiteral("Taste %1").arg(chordKeycode);
    }
    static constexpr std::pair<std::uint16_t, const char*> kNamed[] = {
        {KEY_SPACE, "Leertaste"},
        {KEY_ENTER, "Eingabe"},
        {KEY_TAB, "Tab"},
        {KEY_ESC, "Esc"},
        {KEY_BACKSPACE, "Rücktaste"},
        {KEY_DELETE, "Entf"},
        {KEY_INSERT, "Einfg"},
        {KEY_HOME, "Pos1"},
        {KEY_END, "Ende"},
        {KEY_PAGEUP, "Bild ↑"},
        {KEY_PAGEDOWN, "Bild ↓"},
        {KEY_LEFT, "←"},
        {KEY_RIGHT, "→"},
        {KEY_UP, "↑"},
        {KEY_DOWN, "↓"},
    };
    for (const auto& [linuxKey, name] : kNamed) {
        if (linuxKey == *code) {
            return QString::fromUtf8(name);
        }
    }
    // Letters and digits as printed on the US rows the chord codes stand for.
    static constexpr const char* kLetters = "QWERTYUIOP[]\0\0ASDFGHJKL";
    // Relies on the Linux codes running along the keyboard rows: KEY_Q is 16 and KEY_A is 30, so A
    // sits at index 14, after ten letters, two brackets and two fillers for Enter and left Ctrl.
    // The A to Z test lets brackets and fillers fall through to the number at the end.
    if (*code >= KEY_Q && *code <= KEY_L && kLetters[*code - KEY_Q] >= 'A' &&
        kLetters[*code - KEY_Q] <= 'Z') {
        return QString(QLatin1Char(kLetters[*code - KEY_Q]));
    }
    static constexpr const char* kLowerRow = "ZXCVBNM";
    if (*code >= KEY_Z && *code <= KEY_M) {
        return QString(QLatin1Char(kLowerRow[*code - KEY_Z]));
    }
    if (*code >= KEY_1 && *code <= KEY_0) {
        // The digit row runs 1 to 9 and then 0: KEY_1 gives 1, KEY_0 is nine codes later and gives
        // (9 + 1) % 10 = 0.
        return QString::number((*code - KEY_1 + 1) % 10);
    }
    if (*code >= KEY_F1 && *code <= KEY_F10) {
        return QStringLiteral("F%1").arg(*code - KEY_F1 + 1);
    }
    // F11 and F12 do not follow F10 in the Linux codes, and F13 to F24 form a further block, hence
    // three separate cases.
    if (*code == KEY_F11 || *code == KEY_F12) {
        return QStringLiteral("F%1").arg(*code == KEY_F11 ? 11 : 12);
    }
    if (*code >= KEY_F13 && *code <= KEY_F24) {
        return QStringLiteral("F%1").arg(*code - KEY_F13 + 13);
    }
    return QStringLiteral("Taste %1").arg(*code);
}

} // namespace

QString chordName(const HotkeyConfig& config) {
    QStringList parts;
    for (ModifierKey key : config.sortedModifiers()) {
        parts.append(label(key));
    }
    if (config.keycode) {
        parts.append(keyName(*config.keycode));
    }
    return parts.join(QStringLiteral(" + "));
}

QString refusedPressNotice(const ModifierSet& others) {
    // Wraps the modifiers in a config without a key, so they get the same names and order as in a
    // chord.
    return QStringLiteral("Nicht gestartet – zugleich gedrückt: ") +
           chordName(HotkeyConfig{others, std::nullopt});
}

std::optional<PortalShortcutChord> portalShortcutChord(const HotkeyConfig& config) {
    if (!config.isValid()) {
        return std::nullopt;
    }
    PortalShortcutChord chord;
    for (ModifierKey key : config.sortedModifiers()) {
        chord.codes.push_back(linuxCode(key));
    }
    std::optional<std::uint16_t> key;
    if (config.keycode) {
        key = toLinuxCode(*config.keycode);
        // Gives up on the whole chord, since going on without the key would bind the modifiers
        // alone.
        if (!key) {
            return std::nullopt;
        }
    }
    const std::shared_ptr<KeyboardLayout> layout = sessionKeyboardLayout();
    // The lambda holds its own reference to the layout. With no layout it answers an empty name
    // for each code.
    chord.trigger = portalShortcutTrigger(chord.codes, key, [layout](std::uint16_t code) {
        return layout ? layout->keysymName(code) : QString();
    });
    if (chord.trigger.isEmpty()) {
        return std::nullopt;
    }
    // Appended only now because the trigger call above takes the modifiers and the key separately;
    // earlier, the key would also be passed among the modifiers.
    if (key) {
        chord.codes.push_back(*key);
    }
    chord.description = QStringLiteral("Wortfunk: Diktat, solange %1 gehalten wird").arg(chordName(config));
    return chord;
}

} // namespace wf::LinuxKeyCodes
