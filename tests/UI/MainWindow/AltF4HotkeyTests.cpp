// Runs under scripts/with-desktop: openbox closes the focused main window on
// Alt+F4, keys typed through XTest as a keyboard would. The window manager
// grabs the keyboard for its binding and the focus leaves the closing window
// while Alt is still down; whenever the Alt is let go, the push-to-talk chord
// held next starts a dictation and is never refused for a modifier still
// counted as held.
#include "Desktop/KeyEventSource.h"
#include "Desktop/XTestKeys.h"
#include "Hotkey/HotkeyMonitor.h"
#include "Hotkey/SystemHotkeyEventTap.h"
#include "MainWindowParts.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

namespace wf {
namespace {

void press(std::uint16_t key, bool down) {
    ASSERT_TRUE(test::xtestKey(key, down)) << "no X display with XTest";
}

// When the Alt of Alt+F4 is let go.
enum class AltLetGo {
    atOnce,          // both keys up within a few milliseconds
    beforeF4,        // Alt up first, inside the window manager's grab of F4
    aMomentLater,    // as a hand lets go, the close on its way
    asTheWindowGoes, // the moment the window is unmapped
    afterFocusMoved, // a moment after the window is gone
};

// Alt+F4 with the window focused, the Alt let go at `altLetGo`; returns once
// the window manager has closed the window.
void closeWithAltF4(QWidget& window, AltLetGo altLetGo) {
    press(KEY_LEFTALT, true);
    QTest::qWait(40);
    if (altLetGo == AltLetGo::beforeF4) {
        press(KEY_F4, true);
        QTest::qWait(40);
        press(KEY_LEFTALT, false);
        press(KEY_F4, false);
    } else {
        press(KEY_F4, true);
        QTest::qWait(40);
        press(KEY_F4, false);
    }
    switch (altLetGo) {
    case AltLetGo::atOnce:
        press(KEY_LEFTALT, false);
        break;
    case AltLetGo::beforeF4:
        break;
    case AltLetGo::aMomentLater:
        QTest::qWait(80);
        press(KEY_LEFTALT, false);
        break;
    case AltLetGo::asTheWindowGoes:
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 10000));
        press(KEY_LEFTALT, false);
        break;
    case AltLetGo::afterFocusMoved:
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 10000));
        QTest::qWait(300);
        press(KEY_LEFTALT, false);
        break;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 10000))
        << "the window manager did not close the window on Alt+F4";
}

TEST(AltF4BesideTheHotkey, EveryHoldAfterAltF4ClosedTheMainWindowDictates) {
    test::TempDir dir;
    test::MainWindowParts w(dir.file(QStringLiteral("defaults.json")));
    test::LogCapture log;
    // The push-to-talk chord as a user starts with (right Alt), heard through
    // XInput 2 as on an X11 session without readable keyboard devices.
    std::shared_ptr<KeyEventSource> source = makeXInput2KeySource();
    auto monitor =
        HotkeyMonitor::create(HotkeyConfig::defaultConfig(), std::make_shared<SystemHotkeyEventTap>(source),
                              std::make_shared<SystemHotkeyKeyState>(source));
    int presses = 0;
    int releases = 0;
    std::vector<ModifierSet> refusals;
    monitor->onPress = [&] { ++presses; };
    monitor->onRelease = [&] { ++releases; };
    monitor->onPressRejected = [&](const ModifierSet& held) { refusals.push_back(held); };
    ASSERT_TRUE(monitor->start());

    const AltLetGo moments[] = {AltLetGo::atOnce, AltLetGo::beforeF4, AltLetGo::aMomentLater,
                                AltLetGo::asTheWindowGoes, AltLetGo::afterFocusMoved};
    for (const AltLetGo altLetGo : moments) {
        const int round = presses + 1;
        SCOPED_TRACE(testing::Message()
                     << "hold " << round << ", Alt let go as case " << static_cast<int>(altLetGo));
        w.presenter.show(AppSection::home);
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get(), 10000)) << "the main window has no focus";
        closeWithAltF4(*w.window, altLetGo);
        QTest::qWait(150);

        press(KEY_RIGHTALT, true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return presses == round || !refusals.empty(); }, 5000));
        QTest::qWait(200); // held, as a short dictation is
        press(KEY_RIGHTALT, false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return releases == presses; }, 5000));
        ASSERT_EQ(presses, round) << "the hold did not start a dictation";
    }
    EXPECT_EQ(presses, 5);
    EXPECT_TRUE(refusals.empty()) << refusals.size() << " holds refused for other modifiers held";
    for (const auto& line : log.lines()) {
        EXPECT_FALSE(line.message.contains(QStringLiteral("press rejected"))) << line.message.toStdString();
    }
    monitor->stop();
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The tray keeps the application running when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
