// Under scripts/with-wayland: a paste into a native Wayland window through the
// desktop's RemoteDesktop portal, from a program whose windows run through
// Xwayland (as the application's do). GNOME asks its user in a dialog, which
// this test answers with the desktop's keys the way a user would, and a paste
// made before the answer waits for it (the user reads the dialog); KDE opens
// the keyboard session without asking. sway's portal has no RemoteDesktop:
// the paste is reported as not allowed there. The user's clipboard comes back
// every time.
#include "Desktop/FrontmostApplication.h"
#include "Desktop/PasteKeystroke.h"
#include "FocusNamedBy.h"
#include "Injection/TextInjector.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

using namespace wf;
using wf::test::spinUntil;
using namespace std::chrono_literals;

namespace {

// The receiver's name, as the paste names the window it goes into.
std::optional<QString> receiverName() {
    return QStringLiteral("wf-paste-receiver");
}

// Runs scripts/wayland-keys with `arguments` ("tap Tab", "down Alt_L").
void press(const QStringList& arguments) {
    const char* keys = std::getenv("WF_WAYLAND_KEYS");
    ASSERT_NE(keys, nullptr) << "run under scripts/with-wayland";
    ASSERT_EQ(QProcess::execute(QString::fromUtf8(keys), arguments), 0)
        << arguments.join(QLatin1Char(' ')).toStdString();
}

class TextInjectorPortalWaylandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "the windows run through Xwayland";
        ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run under scripts/with-wayland";
        const char* program = std::getenv("WF_PASTE_RECEIVER");
        ASSERT_NE(program, nullptr) << "WF_PASTE_RECEIVER names the receiving window's program";
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        receiver.setProcessEnvironment(env);
        receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        receiver.start(QString::fromUtf8(program), {});
        ASSERT_TRUE(spinUntil([&] { return lastFocus() == "active"; }, 120s))
            << "the native receiving window never got the focus";
    }

    void TearDown() override {
        receiver.kill();
        receiver.waitForFinished(10000);
    }

    // What the receiver said last about its focus ("active" or "inactive")
    // and its text, from its lines so far.
    void readReceiver() {
        output += receiver.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = output.indexOf('\n')) >= 0) {
            const QByteArray line = output.left(end);
            output.remove(0, end + 1);
            if (line.startsWith("active ") || line == "inactive") {
                focus = line.startsWith("active ") ? "active" : "inactive";
            } else if (line.startsWith("text ")) {
                text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
            }
        }
    }
    QByteArray lastFocus() {
        readReceiver();
        return focus;
    }
    QString receivedText() {
        readReceiver();
        return text;
    }

    // Pastes `pasted` and waits for the injector's outcome.
    TextInjecting::Outcome paste(TextInjector& injector, const QString& pasted) {
        std::optional<TextInjecting::Outcome> outcome;
        injector.inject(pasted, 250, false, QStringLiteral("wf-paste-receiver"), {},
                        [&](TextInjecting::Outcome how) { outcome = how; });
        EXPECT_TRUE(spinUntil([&] { return outcome.has_value(); }, 60s));
        return outcome.value_or(TextInjecting::Outcome::notPasted);
    }

    // GNOME's consent dialog, answered with the desktop's keys as a user
    // would, each key once the dialog shows it took the one before (asked of
    // the accessibility bus): a key sent before the dialog holds the focus
    // lands elsewhere. Tab reaches the switch "Allow remote interaction",
    // Return turns it on, which makes "Share" sensitive; Tab twice (over
    // "Cancel") reaches "Share", Return presses it. When the session does not
    // open, the dialog's controls as they stand go to the test's output.
    void allowInGnomesDialog(PasteKeystroke& keystroke) {
        const QString dialog = QString::fromLocal8Bit(qgetenv("WF_PORTAL_DIALOG"));
        ASSERT_FALSE(dialog.isEmpty()) << "run under scripts/with-wayland";
        const auto until = [&dialog](const char* state, const char* role, const char* name) {
            return QProcess::execute(dialog, {QStringLiteral("until"), QString::fromLatin1(state),
                                              QString::fromLatin1(role), QString::fromLatin1(name)}) == 0;
        };
        const QString tab = QStringLiteral("Tab");
        const QString ret = QStringLiteral("Return");
        ASSERT_EQ(QProcess::execute(dialog, {QStringLiteral("focused")}), 0)
            << "no consent dialog took the focus";
        press({QStringLiteral("tap"), tab});
        ASSERT_TRUE(until("focused", "check box", "Allow remote interaction"));
        press({QStringLiteral("tap"), ret});
        ASSERT_TRUE(until("sensitive", "push button", "Share"));
        press({QStringLiteral("tap"), tab});
        ASSERT_TRUE(until("focused", "push button", "Cancel"));
        press({QStringLiteral("tap"), tab});
        ASSERT_TRUE(until("focused", "push button", "Share"));
        press({QStringLiteral("tap"), ret});
        if (!spinUntil([&] { return keystroke.state() != PasteKeystrokeState::opening; }, 60s) ||
            keystroke.state() != PasteKeystrokeState::ready) {
            QProcess::execute(dialog, {QStringLiteral("describe")});
        }
    }

    QProcess receiver;
    QByteArray output;
    QByteArray focus;
    QString text;
};

TEST_F(TextInjectorPortalWaylandTest, ThePasteArrivesInTheNativeWindowOnceTheDesktopAllowsIt) {
    const QByteArray desktop = qgetenv("WF_WAYLAND_DESKTOP");
    QApplication::clipboard()->setText(QStringLiteral("vorher"));
    std::shared_ptr<PasteKeystroke> keystroke =
        makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), {});
    TextInjector injector(QApplication::clipboard(), keystroke, test::focusNamedBy(receiverName));
    QStringList notices;
    injector.setOpeningNotice([&](const QString& notice) { notices.append(notice); });

    if (desktop == "sway") {
        // sway's portal has no RemoteDesktop: nothing to allow it. Before the
        // route is even asked, the X11 clipboard this injector writes (it has
        // no data control) never reaches the native window: no shortcut.
        EXPECT_EQ(paste(injector, QStringLiteral("nie ")), TextInjecting::Outcome::clipboardRefused);
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
        EXPECT_EQ(keystroke->state(), PasteKeystrokeState::closed);
        EXPECT_EQ(receivedText(), QString());
        return;
    }
    const QString dictated = QStringLiteral("Grüße aus Köln, Straße ");
    if (desktop == "gnome") {
        // The first paste waits while the user reads GNOME's dialog, and the
        // application said beforehand which dialog that is.
        std::optional<TextInjecting::Outcome> first;
        injector.inject(dictated, 250, false, QStringLiteral("wf-paste-receiver"), {},
                        [&](TextInjecting::Outcome how) { first = how; });
        EXPECT_FALSE(spinUntil([&] { return first.has_value(); }, 10s))
            << "the paste gave up while the dialog was open";
        EXPECT_EQ(notices,
                  QStringList{QString::fromUtf8("Bitte im Dialog „Entfernter Bildschirm“ erlauben")});
        allowInGnomesDialog(*keystroke);
        ASSERT_EQ(keystroke->state(), PasteKeystrokeState::ready)
            << "the desktop did not open the keyboard session";
        ASSERT_TRUE(spinUntil([&] { return first.has_value(); }, 60s));
        EXPECT_EQ(first, TextInjecting::Outcome::pasted);
        EXPECT_EQ(notices.size(), 2);
        EXPECT_EQ(notices.value(1), QString()) << "the notice stays after the answer";
    } else {
        keystroke->prepare();
        ASSERT_TRUE(spinUntil([&] { return keystroke->state() != PasteKeystrokeState::opening; }, 120s));
        ASSERT_EQ(keystroke->state(), PasteKeystrokeState::ready)
            << "the desktop did not open the keyboard session";
        ASSERT_TRUE(spinUntil([&] { return lastFocus() == "active"; }, 60s))
            << "the receiving window did not get the focus back";
        EXPECT_EQ(paste(injector, dictated), TextInjecting::Outcome::pasted);
        EXPECT_TRUE(notices.isEmpty()) << "KDE asks nothing";
    }
    EXPECT_TRUE(spinUntil([&] { return receivedText() == dictated; }, 30s))
        << "the native window holds '" << receivedText().toStdString() << "'";
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
    if (desktop != "gnome") {
        return;
    }

    // A "no" in the dialog (here: Escape) is remembered: the route does not
    // ask again while the process runs, and every paste says why at once.
    std::shared_ptr<PasteKeystroke> refused =
        makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), {});
    TextInjector asking(QApplication::clipboard(), refused, test::focusNamedBy(receiverName));
    std::optional<TextInjecting::Outcome> answer;
    asking.inject(QStringLiteral("abgelehnt "), 250, false, QStringLiteral("wf-paste-receiver"), {},
                  [&](TextInjecting::Outcome how) { answer = how; });
    // The injector asks the portal from this thread's events: they run
    // before the dialog can come (the look for it below blocks this thread).
    ASSERT_TRUE(spinUntil([&] { return refused->state() == PasteKeystrokeState::opening; }, 30s));
    ASSERT_EQ(
        QProcess::execute(QString::fromLocal8Bit(qgetenv("WF_PORTAL_DIALOG")), {QStringLiteral("focused")}),
        0)
        << "no consent dialog took the focus";
    press({QStringLiteral("tap"), QStringLiteral("Escape")});
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }, 60s));
    EXPECT_EQ(answer, TextInjecting::Outcome::keystrokeDeclined);
    EXPECT_EQ(refused->state(), PasteKeystrokeState::declined);
    EXPECT_FALSE(asking.canPaste());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(paste(asking, QStringLiteral("wieder ")), TextInjecting::Outcome::keystrokeDeclined);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "the route asked again";
    EXPECT_EQ(receivedText(), dictated);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
}

// GNOME's own terminal, a native window named through the accessibility bus,
// gets the text with Ctrl+Shift+V once the user allowed the keyboard session
// (Ctrl+V would type ^V into it).
class GnomeTerminalPasteTest : public TextInjectorPortalWaylandTest {
protected:
    void SetUp() override {
        if (qgetenv("WF_WAYLAND_DESKTOP") != "gnome") {
            GTEST_SKIP() << "GNOME's terminal, under scripts/with-wayland gnome";
        }
    }
    void TearDown() override {
        terminal.kill();
        terminal.waitForFinished(10000);
        endTerminalServer();
    }

    // Pastes `text` through the desktop's keyboard session, allowed in its
    // dialog, and waits for the paste to end.
    void pasteAllowingTheDialog(const QString& text, const std::optional<QString>& target,
                                std::optional<TextInjecting::Outcome>& outcome) {
        std::shared_ptr<PasteKeystroke> keystroke =
            makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), {});
        TextInjector injector(QApplication::clipboard(), keystroke, test::focusNamedBy(&focusedClass));
        injector.inject(text, 250, false, target, {}, [&](TextInjecting::Outcome how) { outcome = how; });
        ASSERT_TRUE(spinUntil([&] { return keystroke->state() == PasteKeystrokeState::opening; }, 30s));
        allowInGnomesDialog(*keystroke);
        ASSERT_EQ(keystroke->state(), PasteKeystrokeState::ready)
            << "the desktop did not open the keyboard session";
        ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }, 60s));
    }

    // GNOME's terminal server outlives the window it opened for `--wait`,
    // and keeps the accessibility bus's focus on it: the next test's window
    // would be named after it. It ends with the test that started it.
    static void endTerminalServer() {
        const QString service = QStringLiteral("org.gnome.Terminal");
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        if (!bus->isServiceRegistered(service)) {
            return;
        }
        const QDBusReply<uint> pid = bus->servicePid(service);
        ASSERT_TRUE(pid.isValid() && pid.value() > 0) << "the terminal server has no process";
        ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
        EXPECT_TRUE(spinUntil([&] { return !bus->isServiceRegistered(service); }, 30s))
            << "the terminal server stayed";
    }

    static std::optional<QString> focusedClass() {
        const auto front = sessionFrontmostApplication();
        return front ? front->identifier : std::nullopt;
    }
    static QString fileText(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QProcess terminal;
};

// A native terminal GNOME cannot name (foot has no accessibility name, so
// nothing names the focused window): Ctrl+V would type ^V into its shell. The
// text goes to the clipboard and the primary selection, and Shift+Insert
// pastes the primary selection there; the user's clipboard comes back.
TEST_F(GnomeTerminalPasteTest, ANativeTerminalNothingNamesGetsTheTextThroughShiftInsert) {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("vorher"), QClipboard::Clipboard);
    clipboard->setText(QStringLiteral("Auswahl vorher"), QClipboard::Selection);
    test::TempDir dir;
    const QString typed = dir.file(QStringLiteral("typed"));
    terminal.setProcessChannelMode(QProcess::ForwardedChannels);
    terminal.start(QStringLiteral("foot"), {QStringLiteral("sh"), QStringLiteral("-c"),
                                            QStringLiteral("stty -icanon -echo; exec cat > \"$0\""), typed});
    ASSERT_TRUE(terminal.waitForStarted(10000)) << "foot is missing";
    // No X11 window active: the native terminal has the focus.
    ASSERT_TRUE(
        spinUntil([&] { return QFile::exists(typed) && !x11FrontmostApplication().has_value(); }, 120s))
        << "the terminal never had the focus";
    ASSERT_EQ(focusedClass(), std::nullopt) << "something names the terminal after all";
    std::optional<TextInjecting::Outcome> outcome;
    pasteAllowingTheDialog(QStringLiteral("echo Grüße "), std::nullopt, outcome);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
    EXPECT_TRUE(spinUntil([&] { return fileText(typed) == QStringLiteral("echo Grüße "); }, 30s))
        << "the terminal got '" << fileText(typed).toStdString() << "'";
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), QStringLiteral("vorher"));
    EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("Auswahl vorher"));
}

TEST_F(GnomeTerminalPasteTest, GnomesTerminalGetsTheTextOnceTheDesktopAllowsIt) {
    QApplication::clipboard()->setText(QStringLiteral("vorher"));
    test::TempDir dir;
    const QString typed = dir.file(QStringLiteral("typed"));
    // Its shell writes every character it is given, unechoed and at once, to `typed`.
    terminal.setProcessChannelMode(QProcess::ForwardedChannels);
    terminal.start(QStringLiteral("gnome-terminal"),
                   {QStringLiteral("--wait"), QStringLiteral("--"), QStringLiteral("sh"),
                    QStringLiteral("-c"), QStringLiteral("stty -icanon -echo; exec cat > \"$0\""), typed});
    ASSERT_TRUE(terminal.waitForStarted(10000)) << "gnome-terminal is missing";
    ASSERT_TRUE(spinUntil(
        [&] { return focusedClass() == QStringLiteral("gnome-terminal-server") && QFile::exists(typed); },
        120s))
        << "the terminal never had the focus; focused: " << focusedClass().value_or("none").toStdString();
    std::optional<TextInjecting::Outcome> outcome;
    pasteAllowingTheDialog(QStringLiteral("echo Grüße "), QStringLiteral("gnome-terminal-server"), outcome);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
    EXPECT_TRUE(spinUntil([&] { return fileText(typed) == QStringLiteral("echo Grüße "); }, 30s))
        << "the terminal got '" << fileText(typed).toStdString() << "'";
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
