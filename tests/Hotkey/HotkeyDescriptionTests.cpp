/*
 * Checks the German texts that describe a configured hotkey, and the key names inside them,
 * against named xkb layouts. One helper builds the layouts and both tables draw on it, so their
 * expectations hold whatever keyboard the machine has. The layout of the session, used when a
 * caller passes none, is tested apart and steered through environment variables.
 */
#include "Hotkey/HotkeyDescription.h"

#include "Desktop/KeyboardLayout.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

namespace wf {
namespace {

// The cache keeps ownership, so the pointer stays valid between calls and callers must not delete
// it. A build that yields null leaves an empty entry: the caller gets null, and the next call for
// that name tries again.
const KeyboardLayout* layout(const QString& name) {
    static std::map<QString, std::unique_ptr<KeyboardLayout>> layouts;
    auto& entry = layouts[name];
    if (!entry) {
        entry = makeXkbKeyboardLayout({QStringLiteral("evdev"), QStringLiteral("pc105"), name, {}, {}});
    }
    return entry.get();
}

TEST(KeyNameTest, NamesByLayout) {
    struct Case {
        const char* layout;
        int keycode;
        std::optional<QString> expected;
    };
    // A keycode names a physical position and the layout decides the character: code 6 is Y on de
    // but Z on us, while de has its Z at code 16. Space, Return and the function keys have fixed
    // names that no layout changes.
    const Case cases[] = {
        {"de", 6, QStringLiteral("Y")}, // the US Z position
        {"us", 6, QStringLiteral("Z")},
        {"de", 16, QStringLiteral("Z")},
        {"de", 33, QStringLiteral("Ü")}, // lower case on the layout, upper-cased
        {"fr", 0, QStringLiteral("Q")},
        {"fr", 18, QStringLiteral("&")}, // the unshifted level, not the digit
        {"de", 50, std::nullopt},        // circumflex: a dead key
        {"us", 50, QStringLiteral("`")},
        {"de", 49, QStringLiteral("Space")},
        {"us", 49, QStringLiteral("Space")},
        {"fr", 49, QStringLiteral("Space")},
        {"de", 36, QStringLiteral("↵")},
        {"fr", 96, QStringLiteral("F5")},
        {"us", 76, std::nullopt},         // keypad enter types a carriage return
        {"us", 117, std::nullopt},        // forward delete types DEL
        {"us", 0x7FFFFFFF, std::nullopt}, // no key has this code
        {"us", -1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layout << " " << c.keycode);
        const KeyboardLayout* keyboard = layout(QString::fromLatin1(c.layout));
        // A null layout has to stop the test here. keyName accepts null and then knows only the
        // fixed names, so the rows that expect nullopt would pass without having looked at a
        // layout.
        ASSERT_NE(keyboard, nullptr);
        EXPECT_EQ(keyName(c.keycode, keyboard), c.expected);
    }
    // Without any layout only the fixed names remain.
    EXPECT_EQ(keyName(49, nullptr), QStringLiteral("Space"));
    EXPECT_EQ(keyName(6, nullptr), std::nullopt);
}

TEST(KeyNameTest, SessionLayoutFallsBackToTheXkbVariables) {
    // With no display to ask for its layout, the XKB variables decide.
    unsetenv("DISPLAY");
    setenv("XKB_DEFAULT_LAYOUT", "de", 1);
    EXPECT_EQ(keyName(6), QStringLiteral("Y"));
    // The variable changes between two calls in one process, so the next check holds only if the
    // layout from the first call is not kept.
    setenv("XKB_DEFAULT_LAYOUT", "us", 1);
    EXPECT_EQ(keyName(6), QStringLiteral("Z"));
    EXPECT_EQ(HotkeyDescription::from(HotkeyConfig{{ModifierKey::leftCtrl}, 6}).keyCapLabel,
              QStringLiteral("Strg + Z"));
    unsetenv("XKB_DEFAULT_LAYOUT");
}

TEST(HotkeyDescriptionTest, GermanTexts) {
    struct Case {
        HotkeyConfig config;
        QString keyCapLabel;
        QString subtitle;
    };
    // The key cap label drops the side of a modifier, the subtitle keeps it. The order of the
    // modifiers is fixed and does not follow the way the chord is written: the last row lists caps
    // lock before right Ctrl, yet Strg comes out ahead of ⇪.
    const Case cases[] = {
        {HotkeyConfig::defaultConfig(), QStringLiteral("Alt"), QStringLiteral("rechte Alt")},
        {{{ModifierKey::leftCtrl, ModifierKey::leftCmd}, 49},
         QStringLiteral("Strg + Super + Space"),
         QStringLiteral("linke Strg + linke Super + Space")},
        // Modifiers only: no trailing " + ".
        {{{ModifierKey::rightShift, ModifierKey::fn}, std::nullopt},
         QStringLiteral("fn + ⇧"),
         QStringLiteral("fn + rechte Umschalt")},
        {{{ModifierKey::rightOption}, 6}, QStringLiteral("Alt + Y"), QStringLiteral("rechte Alt + Y")},
        // A key without a name is described as if there were none.
        {{{ModifierKey::rightOption}, 50}, QStringLiteral("Alt"), QStringLiteral("rechte Alt")},
        {{{ModifierKey::capsLock, ModifierKey::rightCtrl}, 122},
         QStringLiteral("Strg + ⇪ + F1"),
         QStringLiteral("rechte Strg + Caps-Lock + F1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subtitle.toStdString());
        const HotkeyDescription description = HotkeyDescription::from(c.config, layout(QStringLiteral("de")));
        EXPECT_EQ(description.keyCapLabel, c.keyCapLabel);
        EXPECT_EQ(description.subtitle, c.subtitle);
        EXPECT_EQ(description.onelineHint,
                  QStringLiteral("Halte ") + c.subtitle + QStringLiteral(" gedrückt zum Diktieren."));
    }

    const HotkeyDescription none{
        QStringLiteral("—"), QStringLiteral("kein Hotkey konfiguriert"),
        QStringLiteral("Konfiguriere in Einstellungen → Hotkey eine Tastenkombination.")};
    // A key alone is no hotkey: with no modifier, Space is not mentioned and the texts equal those
    // of an empty configuration.
    EXPECT_EQ(HotkeyDescription::from(HotkeyConfig{{}, 49}, layout(QStringLiteral("de"))), none);
    EXPECT_EQ(HotkeyDescription::from(HotkeyConfig{{}, std::nullopt}), none);
}

} // namespace
} // namespace wf
