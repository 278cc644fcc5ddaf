// The "Nicht eingefügt" sheet as the main window shows it while the user
// works in another program's window (tests/Bootstrap/PasteReceiver.cpp), on a
// private desktop: openbox on X11 (scripts/with-desktop); GNOME, KDE and sway
// with this program and the receiver through Xwayland (scripts/with-wayland).
// The sheet host is wired as the composition root wires it. Each sheet
// replaces the one before, as each dictation that could not be pasted does.
#include "Bootstrap/AppProcessSupport.h"
#include "Desktop/DisplaySession.h"
#include "Desktop/FrontmostApplication.h"
#include "Desktop/PasteKeystroke.h"
#include "Desktop/SwayCommand.h"
#include "Desktop/SwayNoFocusRules.h"
#include "Dictation/ResultFallbackBus.h"
#include "Injection/TextInjector.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/MainWindow/MainSheetHost.h"
#include "UI/MainWindow/MainViewModel.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPlainTextEdit>
#include <QProcess>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>

namespace wf {
namespace {

using namespace std::chrono_literals;
using test::runTool;
using test::spinUntil;

void letEventsRunFor(std::chrono::milliseconds time) {
    for (const auto until = std::chrono::steady_clock::now() + time;
         std::chrono::steady_clock::now() < until;) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// The receiving program: what it said on its standard output, line by line.
class Receiver {
public:
    // `platform`: Qt's platform for it (empty: the test's own).
    explicit Receiver(const QString& platform = {}) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!platform.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
            process_.setProcessEnvironment(environment);
        }
        process_.start(qEnvironmentVariable("WF_PASTE_RECEIVER"), {});
    }
    ~Receiver() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    qint64 pid() const { return process_.processId(); }
    // Its window while it has the keyboard, as it last said; none after it lost it.
    const std::optional<QString>& focusedWindow() {
        read();
        return focused_;
    }
    // How often it said that another window took the keyboard from it.
    int focusLosses() {
        read();
        return losses_;
    }
    const QString& text() {
        read();
        return text_;
    }

private:
    void read() {
        said_ += process_.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = said_.indexOf('\n')) >= 0) {
            const QByteArray line = said_.left(end);
            said_.remove(0, end + 1);
            if (line.startsWith("active ")) {
                focused_ = QString::fromLatin1(line.mid(7));
            } else if (line == "inactive") {
                focused_.reset();
                ++losses_;
            } else if (line.startsWith("text ")) {
                text_ = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
            }
        }
    }

    QProcess process_;
    QByteArray said_;
    std::optional<QString> focused_;
    int losses_ = 0;
    QString text_;
};

// Whether the receiver's window has the keyboard as the desktop says it:
// sway's focused window, else the X server's input focus and the window
// manager's active window.
bool desktopGivesKeyboardTo(Receiver& receiver) {
    if (!swaySocketPath().isEmpty()) {
        return swayFocusedProcess(1s) == receiver.pid();
    }
    const auto window = receiver.focusedWindow();
    return window && runTool(QStringLiteral("xdotool"), {"getwindowfocus", "-f"}) == *window &&
           runTool(QStringLiteral("xdotool"), {"getactivewindow"}) == *window;
}

// The sheets' host as the application builds it, beside a main window that is
// not in front: each sheet is a window of its own.
struct SheetHost {
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    ResultFallbackBus bus;
    MainViewModel model{
        {.defaults = &defaults, .resultFallbacks = &bus, .scheduler = std::make_shared<QtScheduler>()}};
    QWidget mainWindow;
    MainSheetHost host{model, &mainWindow};

    SheetHost() {
        mainWindow.setWindowTitle(QStringLiteral("Wortfunk"));
        host.setUnfocusedWindowRule(SwayNoFocusRules::forThisProcess());
    }
};

TEST(ResultSheetFocus, TenSheetsLeaveTheKeyboardInTheUsersWindowAndTheNextPasteReachesIt) {
    SheetHost sheets;
    auto& bus = sheets.bus;
    auto& host = sheets.host;

    Receiver receiver;
    ASSERT_TRUE(spinUntil([&] { return receiver.focusedWindow().has_value(); }, 60s))
        << "the receiving window never got the keyboard";
    ASSERT_TRUE(spinUntil([&] { return desktopGivesKeyboardTo(receiver); }, 30s));
    TextInjector injector(QApplication::clipboard(), makeXTestPasteKeystroke());
    QString pasted;

    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        bus.present(QStringLiteral("Diktat %1").arg(round), ResultFallbackPayload::Origin::notFetched);
        QDialog* sheet = host.sheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_EQ(sheet->parentWidget(), nullptr) << "the sheet opened over the main window";
        // Mapped by the desktop, and time for a focus change to arrive.
        ASSERT_TRUE(spinUntil(
            [&] { return sheet->windowHandle() != nullptr && sheet->windowHandle()->isExposed(); }, 30s))
            << "the sheet never showed";
        letEventsRunFor(500ms);

        EXPECT_EQ(receiver.focusLosses(), 0) << "a sheet took the keyboard from the user's window";
        EXPECT_EQ(QApplication::activeWindow(), nullptr) << "a window of this program has the keyboard";
        EXPECT_TRUE(desktopGivesKeyboardTo(receiver)) << "the desktop gave the keyboard elsewhere";

        // The next dictation's paste reaches the user's window.
        const QString text = QStringLiteral("Satz %1 ").arg(round);
        std::optional<TextInjecting::Outcome> outcome;
        injector.inject(text, 250, false, QStringLiteral("wf-paste-receiver"), {},
                        [&outcome](TextInjecting::Outcome how) { outcome = how; });
        ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }, 30s));
        EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
        pasted += text;
        ASSERT_TRUE(spinUntil([&] { return receiver.text() == pasted; }, 10s))
            << "the user's window holds '" << receiver.text().toStdString() << "'";
    }
    // Closed, the last sheet leaves the keyboard where it was.
    bus.clear();
    letEventsRunFor(300ms);
    EXPECT_EQ(receiver.focusLosses(), 0);
    EXPECT_TRUE(desktopGivesKeyboardTo(receiver));
}

// Whether a window of this program has the keyboard as the desktop says it:
// sway's focused window, else the X server's input focus.
bool desktopGivesKeyboardToThisProgram(const QWidget& sheet) {
    if (!swaySocketPath().isEmpty()) {
        return swayFocusedProcess(1s) == QCoreApplication::applicationPid();
    }
    return runTool(QStringLiteral("xdotool"), {"getwindowfocus", "-f"}) == QString::number(sheet.winId());
}

// A sheet left open while the user works on: a new window takes the keyboard
// (on a Wayland desktop one of its own, native; on X11 another X11 window)
// for half a minute and closes again. No window of this program takes the
// keyboard in that time or when the new window goes, and the next paste
// reaches the user's window.
TEST(ResultSheetFocus, ASheetLeftOpenWhileANewWindowHasTheKeyboardNeverTakesIt) {
    SheetHost sheets;
    auto& bus = sheets.bus;
    auto& host = sheets.host;

    Receiver receiver;
    ASSERT_TRUE(spinUntil([&] { return receiver.focusedWindow().has_value(); }, 60s))
        << "the receiving window never got the keyboard";
    ASSERT_TRUE(spinUntil([&] { return desktopGivesKeyboardTo(receiver); }, 30s));
    bus.present(QStringLiteral("Nicht eingefügter Satz"), ResultFallbackPayload::Origin::notFetched);
    QDialog* sheet = host.sheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(spinUntil(
        [&] { return sheet->windowHandle() != nullptr && sheet->windowHandle()->isExposed(); }, 30s));
    letEventsRunFor(500ms);
    ASSERT_TRUE(desktopGivesKeyboardTo(receiver));

    {
        // GNOME's shell gives a new native window of a program the keyboard
        // only with an activation token that a launcher hands on; a test
        // starts it without one, so there the new window is an X11 one.
        const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                             currentDisplaySession().desktop != DisplaySession::Desktop::gnome;
        Receiver newWindow(wayland ? QStringLiteral("wayland") : QString());
        ASSERT_TRUE(spinUntil([&] { return newWindow.focusedWindow().has_value(); }, 60s))
            << "the new window never got the keyboard";
        // Half a minute with the sheet open beside it.
        std::optional<int> takenAfterSeconds;
        for (int half = 0; half < 60 && !takenAfterSeconds; ++half) {
            letEventsRunFor(500ms);
            if (QApplication::activeWindow() != nullptr || newWindow.focusLosses() != 0 ||
                desktopGivesKeyboardToThisProgram(*sheet)) {
                takenAfterSeconds = half / 2;
            }
        }
        EXPECT_FALSE(takenAfterSeconds)
            << "a window of this program took the keyboard after " << takenAfterSeconds.value_or(0) << " s";
    }
    // The new window closed: the keyboard goes back to the user's window.
    if (qEnvironmentVariable("WF_WAYLAND_DESKTOP") == QStringLiteral("kde")) {
        // Not yet mended: KWin gives the keyboard to the sheet, which stays
        // above the other windows, when the window in front closes.
        GTEST_SKIP()
            << "open fault: KWin hands the keyboard to the open sheet when the window in front closes";
    }
    EXPECT_TRUE(spinUntil([&] { return desktopGivesKeyboardTo(receiver); }, 30s))
        << "the keyboard went elsewhere";
    letEventsRunFor(500ms);
    EXPECT_EQ(QApplication::activeWindow(), nullptr) << "a window of this program has the keyboard";
    EXPECT_FALSE(desktopGivesKeyboardToThisProgram(*sheet));

    // The next dictation's paste reaches the user's window.
    TextInjector injector(QApplication::clipboard(), makeXTestPasteKeystroke());
    std::optional<TextInjecting::Outcome> outcome;
    injector.inject(QStringLiteral("Nach der Pause "), 250, false, QStringLiteral("wf-paste-receiver"), {},
                    [&outcome](TextInjecting::Outcome how) { outcome = how; });
    ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }, 30s));
    EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
    EXPECT_TRUE(spinUntil([&] { return receiver.text() == QStringLiteral("Nach der Pause "); }, 10s))
        << "the user's window holds '" << receiver.text().toStdString() << "'";
    EXPECT_EQ(sheet->findChild<QPlainTextEdit*>()->toPlainText(), QStringLiteral("Nicht eingefügter Satz"));
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wortfunk"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
