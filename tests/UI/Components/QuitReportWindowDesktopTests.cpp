// The quit's report window on a private desktop (openbox on X11, and GNOME,
// KDE and sway with this program through Xwayland; real keys through XTest):
// it appears without taking the focus from the window a dictation may still
// paste into; the user can activate it and answer it with Tab and Enter;
// once answered it stays closed however often the quit updates its text.
// The window asks for the desktop's rule as the application's quit does.
#include "UI/Components/QuitReportWindow.h"

#include "Desktop/SwayCommand.h"
#include "Desktop/SwayNoFocusRules.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace wf {
namespace {

// Runs xdotool with `arguments`; its standard output, trimmed.
QString xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished();
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

QString shownReportWindows() {
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^Wird beendet")});
}

TEST(QuitReportWindowDesktop, AnsweredWithTheKeyboardItStaysClosedForTheRestOfTheQuit) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs scripts/with-desktop";
    }
    // The window a dictation still finishing would paste into.
    QLineEdit target;
    target.setWindowTitle(QStringLiteral("Ziel"));
    target.show();
    target.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&target, 10000));

    QuitReportWindow report(SwayNoFocusRules::forThisProcess());
    report.present(QStringLiteral("Wortfunk wird beendet …"), QStringLiteral("2 Diktate laufen noch."));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&report, 10000));
    QTest::qWait(300);
    EXPECT_TRUE(target.isActiveWindow()) << "the report took the focus";
    ASSERT_FALSE(shownReportWindows().isEmpty()) << "mapped on the display";
    // The title bar names the application once.
    EXPECT_EQ(xdotool({QStringLiteral("getwindowname"), QString::number(report.winId())}),
              QStringLiteral("Wird beendet — Wortfunk"));

    // The user activates it (as a click on it would): the keyboard is on "OK".
    // Sway hands the keyboard to a window only on its own command.
    if (!swaySocketPath().isEmpty()) {
        ASSERT_EQ(runSwayCommand(QStringLiteral("[pid=%1 title=\"^Wird beendet\"] focus")
                                     .arg(QCoreApplication::applicationPid()),
                                 std::chrono::seconds(5)),
                  std::optional<bool>(true));
    } else {
        xdotool(
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(report.winId())});
    }
    ASSERT_TRUE(QTest::qWaitForWindowActive(&report, 10000)) << "the window can take the focus";
    EXPECT_EQ(QApplication::focusWidget(), report.okButton());
    // It shows so: "OK" is drawn with the style's focus ring.
    const QImage focused = report.okButton()->grab().toImage();
    report.okButton()->clearFocus();
    const QImage plain = report.okButton()->grab().toImage();
    report.okButton()->setFocus();
    EXPECT_NE(focused, plain) << "no focus ring on \"OK\"";
    if (const QString folder = qEnvironmentVariable("WF_UI_ARTIFACTS"); !folder.isEmpty()) {
        QDir().mkpath(folder);
        report.grab().save(QStringLiteral("%1/answer-by-keyboard-%2.png")
                               .arg(folder)
                               .arg(qRound(report.devicePixelRatioF() * 100)));
    }
    // Tab comes round to "OK" (its only control); Enter presses it.
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Tab")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == report.okButton(); }, 5000));
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !report.isVisible(); }, 5000)) << "Enter did not answer it";
    EXPECT_TRUE(report.isDismissed());

    // The quit still waits and says so on every turn, then tells what it
    // left: the texts follow, the window stays closed.
    for (int turn = 0; turn < 20; ++turn) {
        report.present(QStringLiteral("Wortfunk wird beendet …"),
                       QStringLiteral("2 Diktate laufen noch (%1 s).").arg(20 - turn));
        QTest::qWait(10);
    }
    report.present(QStringLiteral("Beim Beenden ist nicht alles fertig geworden."),
                   QStringLiteral("2 Diktate wurden beim Beenden abgebrochen."));
    QTest::qWait(300);
    EXPECT_FALSE(report.isVisible());
    EXPECT_TRUE(shownReportWindows().isEmpty());
    EXPECT_EQ(report.text(), QStringLiteral("2 Diktate wurden beim Beenden abgebrochen."));
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // As the application names itself: the title bar adds the name once.
    QApplication::setApplicationDisplayName(QStringLiteral("Wortfunk"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
