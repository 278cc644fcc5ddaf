/*
 * Turns a chord into key names and the German texts built from them. A name is looked up in a
 * fixed table first and only then on the keyboard layout, so the session's layout is created just
 * for keys the table lacks. The overloads without a layout argument fetch that layout and hold it
 * for the length of one call. A null layout is allowed and leaves only the fixed names.
 */
#include "Hotkey/HotkeyDescription.h"

#include "Desktop/KeyboardLayout.h"
#include "Hotkey/LinuxKeyCodes.h"

#include <QStringList>
#include <utility>

namespace wf {
namespace {

// Keys whose name does not depend on the layout, by chord key code.
std::optional<QString> fixedKeyName(int keycode) {
    // The codes are chord key codes, not Linux ones, and follow no sequence: F4 is 118, F5 is 96.
    // They have to be looked up and cannot be computed. The table is built once, on the first
    // call.
    static const std::pair<int, QString> kNames[] = {
        {49, QStringLiteral("Space")}, {36, QStringLiteral("↵")},    {48, QStringLiteral("⇥")},
        {51, QStringLiteral("⌫")},     {53, QStringLiteral("⎋")},    {123, QStringLiteral("←")},
        {124, QStringLiteral("→")},    {125, QStringLiteral("↓")},   {126, QStringLiteral("↑")},
        {122, QStringLiteral("F1")},   {120, QStringLiteral("F2")},  {99, QStringLiteral("F3")},
        {118, QStringLiteral("F4")},   {96, QStringLiteral("F5")},   {97, QStringLiteral("F6")},
        {98, QStringLiteral("F7")},    {100, QStringLiteral("F8")},  {101, QStringLiteral("F9")},
        {109, QStringLiteral("F10")},  {103, QStringLiteral("F11")}, {111, QStringLiteral("F12")},
    };
    for (const auto& [code, name] : kNames) {
        if (code == keycode) {
            return name;
        }
    }
    return std::nullopt;
}

// The layout is asked by Linux key code, so the chord code is translated first. Each step that
// yields nothing ends in an absent name, and the caller decides what to show.
std::optional<QString> layoutKeyName(int keycode, const KeyboardLayout* layout) {
    if (layout == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::uint16_t> linuxCode = LinuxKeyCodes::toLinuxCode(keycode);
    if (!linuxCode) {
        return std::nullopt;
    }
    const QString text = layout->unshiftedText(*linuxCode);
    // Control characters (below U+0020, and DEL of the forward-delete key)
    // print nothing a user could read.
    if (text.isEmpty() || text.front().category() == QChar::Other_Control) {
        return std::nullopt;
    }
    return text.toUpper();
}

} // namespace

std::optional<QString> keyName(int keycode, const KeyboardLayout* layout) {
    if (auto name = fixedKeyName(keycode)) {
        return name;
    }
    return layoutKeyName(keycode, layout);
}

std::optional<QString> keyName(int keycode) {
    if (auto name = fixedKeyName(keycode)) {
        return name;
    }
    const std::unique_ptr<KeyboardLayout> layout = sessionKeyboardLayout();
    return layoutKeyName(keycode, layout.get());
}

HotkeyDescription HotkeyDescription::from(const HotkeyConfig& config, const KeyboardLayout* layout) {
    // An invalid chord has no keys worth listing; the user gets a dash and a pointer to the
    // settings instead.
    if (!config.isValid()) {
        return {QStringLiteral("—"), QStringLiteral("kein Hotkey konfiguriert"),
                QStringLiteral("Konfiguriere in Einstellungen → Hotkey eine Tastenkombination.")};
    }
    // The key names are words here ("Strg", "Super"), so the cap joins them
    // the way every other chord text of the application does.
    QStringList symbols;
    // Filled in step with `symbols`, so both texts list the keys in the same order: sorted
    // modifiers first, the ordinary key last.
    QStringList labels;
    for (ModifierKey key : config.sortedModifiers()) {
        symbols.append(symbol(key));
        labels.append(label(key));
    }
    // A key without a printable name is left out, and the texts then show the modifiers alone.
    if (const std::optional<QString> key = config.keycode ? keyName(*config.keycode, layout) : std::nullopt) {
        symbols.append(*key);
        labels.append(*key);
    }
    const QString subtitle = labels.join(QStringLiteral(" + "));
    return {symbols.join(QStringLiteral(" + ")), subtitle,
            QStringLiteral("Halte ") + subtitle + QStringLiteral(" gedrückt zum Diktieren.")};
}

HotkeyDescription HotkeyDescription::from(const HotkeyConfig& config) {
    // Space (49) is in the fixed table, so no layout is created and null is passed on. An invalid
    // chord or one of modifiers only skips it as well.
    const bool needsLayout = config.isValid() && config.keycode && !fixedKeyName(*config.keycode);
    const std::unique_ptr<KeyboardLayout> layout = needsLayout ? sessionKeyboardLayout() : nullptr;
    return from(config, layout.get());
}

} // namespace wf
