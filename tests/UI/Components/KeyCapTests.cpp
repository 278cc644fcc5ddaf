/*
 * Checks how a hotkey chord becomes a row of key caps and how the held keys light up. `hotkeyCaps`
 * turns the chord, the press state and an optional key namer into items, and `setCaps` puts these
 * on the row's widgets. The highlight flag is read right after the call, while the colour is read
 * from grabbed pixels and mostly polled for up to five seconds, since it may follow later. The
 * widgets need the QApplication that `main` creates before the tests run.
 */
#include "UI/Components/KeyCapViews.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

namespace wf {
namespace {

// The fill just inside the cap's leading edge, away from the text.
QColor fillOf(QWidget* cap, int top = -1) {
    // The grabbed image is in device pixels, so the 4 px inset is scaled: at a ratio of 2 the
    // sample lies at x = 8. `top` is taken as an image row without scaling; a negative value means
    // half the height.
    const QImage image = cap->grab().toImage();
    const int y = top >= 0 ? top : image.height() / 2;
    return image.pixelColor(static_cast<int>(4 * cap->devicePixelRatioF()), y);
}

// Each channel may be off by 3, which leaves room for rounding when the colour is drawn: a red of
// 29 passes, 30 does not.
bool isAccentGreen(const QColor& color) {
    return std::abs(color.red() - 26) <= 3 && std::abs(color.green() - 140) <= 3 &&
           std::abs(color.blue() - 89) <= 3;
}

TEST(HotkeyCapsRowTest, HeldKeysLightOnlyTheirCaps) {
    // The row has no name for this key code, so its cap must fall back to "?".
    constexpr int kUnnamedKey = 0x7FFFFFFF;
    // The chord lists the right Option key first, yet the caps below come with Ctrl first: their
    // order does not follow the order in the config.
    const HotkeyConfig chord{{ModifierKey::rightOption, ModifierKey::leftCtrl}, kUnnamedKey};
    HotkeyCapsRow row;
    row.setCaps(hotkeyCaps(chord, {}));
    row.show();
    ASSERT_EQ(row.caps().size(), 3);
    HotkeyCap* ctrl = row.caps()[0];
    HotkeyCap* alt = row.caps()[1];
    HotkeyCap* key = row.caps()[2];
    EXPECT_EQ(ctrl->label(), QStringLiteral("Strg"));
    EXPECT_EQ(ctrl->sideHint(), QStringLiteral("L"));
    EXPECT_EQ(alt->label(), QStringLiteral("Alt"));
    EXPECT_EQ(alt->sideHint(), QStringLiteral("R"));
    EXPECT_EQ(key->label(), QStringLiteral("?"));
    EXPECT_EQ(key->sideHint(), std::nullopt);

    // The same chord held differently keeps its caps and relights them.
    row.setCaps(hotkeyCaps(chord, HotkeyPressState{{ModifierKey::rightOption}, 5}));
    // This compares pointers, so the widgets themselves must have been kept. It is an ASSERT
    // because `ctrl`, `alt` and `key` are used further on and would dangle if the row had rebuilt
    // its caps.
    ASSERT_EQ(row.caps(), (QList<HotkeyCap*>{ctrl, alt, key}));
    EXPECT_TRUE(alt->isHighlighted());
    EXPECT_FALSE(ctrl->isHighlighted());
    EXPECT_FALSE(key->isHighlighted()); // a different ordinary key
    EXPECT_TRUE(QTest::qWaitFor([&] { return isAccentGreen(fillOf(alt)); }, 5000));
    EXPECT_FALSE(isAccentGreen(fillOf(ctrl)));
    EXPECT_FALSE(isAccentGreen(fillOf(key)));

    // The highlight moves from one cap to another, so the wait below asks for both in one
    // condition: the new cap is green and the old one no longer is.
    row.setCaps(hotkeyCaps(chord, HotkeyPressState{{}, kUnnamedKey}));
    EXPECT_TRUE(key->isHighlighted());
    EXPECT_FALSE(alt->isHighlighted());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return isAccentGreen(fillOf(key)) && !isAccentGreen(fillOf(alt)); }, 5000));
}

TEST(HotkeyCapsRowTest, AnotherChordReplacesTheCaps) {
    HotkeyCapsRow row;
    // The same press state goes into both calls; what changes is the chord, which grows from one
    // key to two.
    const HotkeyPressState ctrlHeld{{ModifierKey::leftCtrl}, std::nullopt};
    row.setCaps(hotkeyCaps(HotkeyConfig{{ModifierKey::leftCtrl}, std::nullopt}, ctrlHeld));
    row.show();
    ASSERT_EQ(row.caps().size(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return isAccentGreen(fillOf(row.caps()[0])); }, 5000));

    row.setCaps(
        hotkeyCaps(HotkeyConfig{{ModifierKey::leftCtrl, ModifierKey::rightOption}, std::nullopt}, ctrlHeld));
    ASSERT_EQ(row.caps().size(), 2);
    EXPECT_EQ(row.caps()[1]->label(), QStringLiteral("Alt"));
    // The held key's new cap is lit at once; the other one stays dark.
    EXPECT_TRUE(isAccentGreen(fillOf(row.caps()[0])));
    EXPECT_FALSE(row.caps()[1]->isHighlighted());

    row.setCaps({});
    EXPECT_TRUE(row.caps().isEmpty());
}

TEST(HotkeyCapsRowTest, CapsFollowTheConfiguredChord) {
    const KeyNamer german = [](int keycode) -> std::optional<QString> {
        return keycode == 6 ? std::optional<QString>(QStringLiteral("Y")) : std::nullopt;
    };
    // Caps Lock is held and the pressed key matches the chord's key 6, so these two items are lit
    // and fn is not. Neither fn nor Caps Lock carries a side hint, unlike Ctrl and Alt.
    const std::vector<HotkeyCapItem> caps =
        hotkeyCaps(HotkeyConfig{{ModifierKey::fn, ModifierKey::capsLock}, 6},
                   HotkeyPressState{{ModifierKey::capsLock}, 6}, german);
    const std::vector<HotkeyCapItem> expected{
        {QStringLiteral("fn"), std::nullopt, false},
        {QStringLiteral("⇪"), std::nullopt, true},
        {QStringLiteral("Y"), std::nullopt, true},
    };
    EXPECT_EQ(caps, expected);
    // A modifiers-only chord has no key cap.
    EXPECT_EQ(hotkeyCaps(HotkeyConfig::defaultConfig(), {}, german).size(), 1u);
}

TEST(KeyCapViewTest, PressedCapTurnsGreen) {
    KeyCapView cap(QStringLiteral("A"));
    cap.resize(cap.sizeHint());
    cap.show();
    // The sample is taken at the same image row before and after the press, so the press is the
    // one thing that differs.
    EXPECT_FALSE(isAccentGreen(fillOf(&cap, 22)));
    cap.setPressed(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return isAccentGreen(fillOf(&cap, 22)); }, 5000));
}

} // namespace
} // namespace wf

// The QApplication has to exist before the first widget is built and must outlive the tests.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
