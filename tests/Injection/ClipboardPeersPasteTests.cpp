// A paste beside the other programs of a desktop that use the clipboard: a
// clipboard manager that reads every new clipboard, a target that asks for
// the formats at once and for the text only later, an owner that never
// answers, and the real CopyQ, Parcellite and (on KDE) Klipper. Runs under
// scripts/with-desktop and, through Xwayland, inside scripts/with-wayland
// gnome|kde|sway; the stand-ins are wf_clipboard_peer (WF_CLIPBOARD_PEER).
//
// Whatever reads the clipboard, a paste ends one of two ways: the target got
// the dictation and the paste counts as made, or it did not and the result
// sheet shows the text (`notFetched`). Either way the user's clipboard is
// back afterwards, or the user is told why not.
#include "Desktop/FrontmostApplication.h"
#include "Desktop/WaylandClipboard.h"
#include "FocusNamedBy.h"
#include "Injection/TextInjector.h"
#include "support/CompositorPasteKeystroke.h"
#include "support/EventLog.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

using namespace wf;
using wf::test::spinUntil;
using namespace std::chrono_literals;

namespace {

// Another program that says what it does, one line at a time.
class Peer {
public:
    Peer() { process_.setProcessChannelMode(QProcess::ForwardedErrorChannel); }
    ~Peer() { stop(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void start(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        process_.setProcessEnvironment(environment);
        process_.start(program, arguments);
    }
    // The rest of every complete line it said that starts with `word`.
    QList<QByteArray> saidAll(const QByteArray& word) {
        output_ += process_.readAllStandardOutput();
        QList<QByteArray> lines = output_.split('\n');
        lines.removeLast(); // not a whole line yet
        QList<QByteArray> found;
        for (const QByteArray& line : lines) {
            if (line == word || line.startsWith(word + ' ')) {
                found.append(line.mid(word.size() + 1));
            }
        }
        return found;
    }
    std::optional<QByteArray> said(const QByteArray& word) {
        const auto all = saidAll(word);
        return all.isEmpty() ? std::nullopt : std::optional<QByteArray>(all.last());
    }
    bool waitFor(const QByteArray& word, std::chrono::milliseconds limit = 30s) {
        return spinUntil([&] { return said(word).has_value(); }, limit);
    }
    QByteArray output() {
        saidAll({});
        return output_;
    }
    void stop() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    QByteArray output_;
};

QByteArray base64(const QString& text) {
    return text.toUtf8().toBase64();
}

// Whether the X server names a window of this program's as the clipboard's
// owner (the toolkit's own belief may be older).
bool x11ClipboardIsOurs() {
    xcb_connection_t* connection =
        qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const char name[] = "CLIPBOARD";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (atom == nullptr) {
        return false;
    }
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    std::free(atom);
    if (owner == nullptr) {
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const bool ours =
        owner->owner != XCB_NONE && (owner->owner & ~setup->resource_id_mask) == setup->resource_id_base;
    std::free(owner);
    return ours;
}

// The text of the clipboard as another program reads it (wl-paste on a
// Wayland desktop, the compositor's clipboard); "(no clipboard: <why>)" when
// there is none. The event loop runs meanwhile: this process may own it.
QString waylandClipboardText() {
    QProcess paste;
    paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
    const bool ended = spinUntil([&] { return paste.state() == QProcess::NotRunning; }, 10s);
    if (!ended || paste.exitStatus() != QProcess::NormalExit || paste.exitCode() != 0) {
        // What wl-paste said, for a failure's message, and whether the X11
        // clipboard the compositor would ask is this program's.
        return QStringLiteral("(no clipboard: %1%2; this program %3 the X11 clipboard)")
            .arg(QString::fromUtf8(paste.readAllStandardError()).trimmed(),
                 ended ? QString() : QStringLiteral(" wl-paste still reading after 10 s"),
                 x11ClipboardIsOurs() ? QStringLiteral("owns") : QStringLiteral("does not own"));
    }
    return QString::fromUtf8(paste.readAllStandardOutput());
}

// This program's own window (`field`) holds the focus first, as the
// application's would before the user turned to the target; each test then
// starts the programs around the paste.
class PasteBesidePeersTest : public ::testing::Test {
protected:
    void SetUp() override {
        field.setWindowTitle(QStringLiteral("Wortfunk-Fenster"));
        field.resize(400, 40);
        field.show();
        field.activateWindow();
        ASSERT_TRUE(spinUntil([&] { return field.isActiveWindow() && field.hasFocus(); }))
            << "this program's window never got the focus";
        keystroke = makeXTestPasteKeystroke();
        ASSERT_TRUE(keystroke) << "XTest is missing on the display";
        makeInjector();
    }

    // `focus`: the session's focus as the paste asks it; unset, the window
    // is named as each paste's `targetName` names it.
    void makeInjector(std::function<SessionFocus()> focus = {}) {
        if (!focus) {
            focus = test::focusNamedBy([this] { return pasteTargetName; });
        }
        injector = std::make_unique<TextInjector>(QApplication::clipboard(), keystroke, std::move(focus));
        injector->setClipboardNotice([this](const QString& notice) { notices.append(notice); });
    }

    static QString peerProgram() { return qEnvironmentVariable("WF_CLIPBOARD_PEER"); }

    // A stand-in of wf_clipboard_peer in `role`, in place.
    void startPeer(Peer& peer, const QStringList& role) {
        ASSERT_FALSE(peerProgram().isEmpty()) << "WF_CLIPBOARD_PEER is not set";
        peer.start(peerProgram(), role);
        ASSERT_TRUE(peer.waitFor("ready")) << "wf_clipboard_peer " << role.join(u' ').toStdString()
                                           << " did not come up: " << peer.output().constData();
    }

    // The window the paste goes to, focused, taking the paste `pasteAfterMs`
    // after the shortcut (never when negative); `platform` is its Qt platform
    // (this program's when empty).
    void startTarget(Peer& target, int pasteAfterMs, const QString& platform = {}) {
        auto environment = QProcessEnvironment::systemEnvironment();
        if (!platform.isEmpty()) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        }
        target.start(peerProgram(), {QStringLiteral("target"), QString::number(pasteAfterMs)}, environment);
        ASSERT_TRUE(target.waitFor("active", 60s))
            << "the target never got the focus: " << target.output().constData();
        ASSERT_TRUE(spinUntil([] { return QGuiApplication::focusWindow() == nullptr; }));
    }

    // The user's clipboard before the paste, wl-copy's (a native program's).
    void startWlCopyOwner(Peer& owner) {
        owner.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), usersText});
        ASSERT_TRUE(owner.process().waitForStarted(10000)) << "wl-copy is missing";
        QString held;
        ASSERT_TRUE(spinUntil([&] { return (held = waylandClipboardText()) == usersText; }))
            << "wl-copy never took the clipboard; it holds '" << held.toStdString() << "'";
    }

    // The user's clipboard before the paste, this program's own, copied as
    // the user would: at the time of their input. Another program may have
    // taken the clipboard since this process last saw an event, stamped with
    // the server's time then (Klipper, through KWin); a copy stamped with
    // this process's older time would be refused by the X server.
    void setUsersClipboard(const QString& text) {
        showALaterServerTime();
        QApplication::clipboard()->setText(text);
        ASSERT_TRUE(spinUntil([&] { return QApplication::clipboard()->text() == text; }));
    }

    // A change of the field's window title brings this process a new server
    // time, as the user's input would: the clipboard another program took
    // after this one's last write is then older than the paste's.
    void showALaterServerTime() {
        field.setWindowTitle(field.windowTitle() + QLatin1Char(' '));
        QApplication::processEvents();
        const auto until = std::chrono::steady_clock::now() + 200ms;
        spinUntil([&] { return std::chrono::steady_clock::now() >= until; });
    }

    // `targetName`: what names the target window (nothing: a window nothing names).
    // `meanwhile` runs again and again while the paste goes on.
    void paste(const QString& text,
               const std::optional<QString>& targetName = QStringLiteral("wortfunk-test"),
               const std::function<void()>& meanwhile = {}) {
        outcome.reset();
        pasteTargetName = targetName;
        injector->inject(text, 250, false, targetName, {},
                         [this](TextInjecting::Outcome how) { outcome = how; });
        ASSERT_TRUE(spinUntil(
            [&] {
                if (meanwhile) {
                    meanwhile();
                }
                return outcome.has_value();
            },
            60s))
            << "the paste never ended";
    }

    // Starts the clipboard manager `name` ("copyq", "parcellite" or
    // "klipper"; CopyQ on Qt's `platform`, Klipper as a native Wayland
    // program where it reads the compositor's clipboard, as Plasma runs it)
    // and waits until it records what is copied,
    // offered by `copy`. None says when it watches the clipboard, and none
    // records what the clipboard held when it started: copies are offered
    // until one is recorded, each a text not copied before in this program.
    void startManager(Peer& manager, const QString& name, const std::function<void(const QString&)>& copy,
                      const QString& platform = {}) {
        auto environment = QProcessEnvironment::systemEnvironment();
        if (!platform.isEmpty()) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        }
        if (name == QStringLiteral("copyq")) {
            manager.start(QStringLiteral("copyq"), {}, environment);
            ASSERT_TRUE(manager.process().waitForStarted(10000)) << "CopyQ is missing";
        } else if (name == QStringLiteral("klipper")) {
            manager.start(klipperProgram(), {}, klipperEnvironment());
            ASSERT_TRUE(manager.process().waitForStarted(10000)) << "Klipper did not start";
        } else {
            QFile::remove(parcelliteHistory()); // the case before's
            manager.start(QStringLiteral("parcellite"), {QStringLiteral("-n")}, environment);
            ASSERT_TRUE(manager.process().waitForStarted(10000)) << "Parcellite is missing";
        }
        bool watching = false;
        for (int tries = 0; !watching && !HasFatalFailure() && tries < 60; ++tries) {
            const QString probe = newText(QStringLiteral("bereit"));
            copy(probe);
            watching = spinUntil([&] { return hasRecorded(name, probe); }, 1s);
        }
        ASSERT_TRUE(watching) << name.toStdString() << " never recorded a copy";
    }

    // `prefix` and a number not used before in this program.
    static QString newText(const QString& prefix) {
        static int count = 0;
        return QStringLiteral("%1 %2").arg(prefix).arg(++count);
    }

    static QString parcelliteHistory() {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/parcellite/history");
    }

    // Runs CopyQ's command line against its running server; its output.
    static std::optional<QString> copyq(const QStringList& arguments) {
        QProcess command;
        command.start(QStringLiteral("copyq"), arguments);
        if (!spinUntil([&] { return command.state() == QProcess::NotRunning; }, 10s) ||
            command.exitStatus() != QProcess::NormalExit || command.exitCode() != 0) {
            command.kill();
            command.waitForFinished(5000);
            return std::nullopt;
        }
        return QString::fromUtf8(command.readAllStandardOutput());
    }

    // Klipper: the program Debian's plasma-workspace ships, run from where
    // scripts/setup unpacked it (WF_KLIPPER_ROOT) with the libraries it
    // unpacked beside it, else from the PATH.
    static QString klipperProgram() {
        const QString root = qEnvironmentVariable("WF_KLIPPER_ROOT");
        return root.isEmpty() ? QStringLiteral("klipper") : root + QStringLiteral("/usr/bin/klipper");
    }
    // A native Wayland program where the compositor offers data control
    // (KDE, sway), through which it reads every clipboard; on X11 and on GNOME
    // (none there) an X11 program.
    static QProcessEnvironment klipperEnvironment() {
        auto environment = QProcessEnvironment::systemEnvironment();
        const QByteArray desktop = qgetenv("WF_WAYLAND_DESKTOP");
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), desktop == "kde" || desktop == "sway"
                                                                  ? QStringLiteral("wayland")
                                                                  : QStringLiteral("xcb"));
        const QString root = qEnvironmentVariable("WF_KLIPPER_ROOT");
        if (!root.isEmpty()) {
            const QString libraries = root + QStringLiteral("/usr/lib/x86_64-linux-gnu");
            const QString before = environment.value(QStringLiteral("LD_LIBRARY_PATH"));
            environment.insert(QStringLiteral("LD_LIBRARY_PATH"),
                               before.isEmpty() ? libraries : libraries + QLatin1Char(':') + before);
        }
        return environment;
    }
    // Why Klipper cannot run here (not installed, a library missing), if it
    // cannot: it is asked for its version.
    static std::optional<QString> klipperUnavailable() {
        QProcess version;
        version.setProcessEnvironment(klipperEnvironment());
        version.start(klipperProgram(), {QStringLiteral("--version")});
        if (!version.waitForStarted(10000)) {
            return QStringLiteral("%1 cannot be started (%2); scripts/setup dev unpacks it")
                .arg(klipperProgram(), version.errorString());
        }
        if (!spinUntil([&] { return version.state() == QProcess::NotRunning; }, 30s)) {
            version.kill();
            version.waitForFinished(5000);
            return QStringLiteral("%1 --version did not end").arg(klipperProgram());
        }
        if (version.exitStatus() != QProcess::NormalExit || version.exitCode() != 0) {
            return QStringLiteral("%1 does not run here: %2")
                .arg(klipperProgram(), QString::fromUtf8(version.readAllStandardError()).trimmed());
        }
        return std::nullopt;
    }

    // Klipper's history, newest first, as it tells over the session bus; the
    // event loop runs meanwhile (Klipper may be reading this program's
    // clipboard).
    static QStringList klipperHistory() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.klipper"), QStringLiteral("/klipper"),
            QStringLiteral("org.kde.klipper.klipper"), QStringLiteral("getClipboardHistoryMenu"));
        QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 10000);
        if (!spinUntil([&] { return pending.isFinished(); }, 15s) || pending.isError()) {
            return {};
        }
        const QDBusMessage reply = pending.reply();
        return reply.arguments().isEmpty() ? QStringList() : reply.arguments().first().toStringList();
    }

    // Whether the manager has `text` in its history (Parcellite's history
    // file holds each text whole).
    static bool hasRecorded(const QString& name, const QString& text) {
        if (name == QStringLiteral("klipper")) {
            return klipperHistory().contains(text);
        }
        if (name == QStringLiteral("copyq")) {
            const int count = copyq({QStringLiteral("count")}).value_or(QString()).trimmed().toInt();
            for (int row = 0; row < count; ++row) {
                if (copyq({QStringLiteral("read"), QStringLiteral("text/plain"), QString::number(row)}) ==
                    text) {
                    return true;
                }
            }
            return false;
        }
        QFile history(parcelliteHistory());
        return history.open(QIODevice::ReadOnly) && history.readAll().contains(text.toUtf8());
    }

    // The manager (CopyQ or Klipper, which honour the paste's markers) has
    // seen everything copied before a later copy it recorded: it did not
    // record `dictation`.
    static void expectManagerKeptNo(const QString& name, const QString& dictation,
                                    const std::function<void(const QString&)>& copy) {
        const QString later = newText(QStringLiteral("danach"));
        copy(later);
        ASSERT_TRUE(spinUntil([&] { return hasRecorded(name, later); }))
            << name.toStdString() << " never recorded a later copy";
        EXPECT_FALSE(hasRecorded(name, dictation)) << name.toStdString() << " recorded the dictation";
    }

    // A copy as this program's, the user's clipboard before the paste.
    std::function<void(const QString&)> copyHere() {
        return [this](const QString& text) { setUsersClipboard(text); };
    }
    // A copy as a native program's: a wl-copy that stays until the next
    // such copy has taken over. (wl-copy's own background mode was seen not
    // to reach the clipboard now and then.)
    std::function<void(const QString&)> copyNatively() {
        return [this](const QString& text) {
            auto copy = std::make_unique<Peer>();
            copy->start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), text});
            QString held;
            ASSERT_TRUE(spinUntil([&] { return (held = waylandClipboardText()) == text; }, 5s))
                << "wl-copy never took the clipboard; it holds '" << held.toStdString() << "'";
            nativeCopy = std::move(copy);
        };
    }

    // The target took its paste, and it was `text`.
    static void expectTargetGot(Peer& target, const QString& text) {
        ASSERT_TRUE(target.waitFor("pasted")) << "the target never pasted: " << target.output().constData();
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(*target.said("pasted"))), text);
    }

    // The manager read `text` from the clipboard: it was there while the paste ran.
    static void expectManagerRead(Peer& manager, const QString& text) {
        EXPECT_TRUE(spinUntil([&] {
            const auto reads = manager.saidAll("read");
            return std::any_of(reads.begin(), reads.end(),
                               [&](const QByteArray& read) { return read.endsWith(' ' + base64(text)); });
        })) << "the manager never read the dictation: "
            << manager.output().constData();
    }

    // A paste into a native Wayland window: the shortcut goes through the
    // compositor (a virtual keyboard, else the desktop's keyboard session),
    // and the text through the compositor's clipboard (its data control).
    void pasteThroughTheCompositor() {
        test::openCompositorPasteKeystroke(keystroke);
        ASSERT_FALSE(HasFatalFailure());
        auto clipboard = makeWaylandClipboard([] { return sessionFocus().process; });
        ASSERT_TRUE(clipboard) << "the compositor offers no data control";
        // Each step asks the session's focus once, as the application does.
        makeInjector(sessionFocus);
        injector->useWaylandClipboard(std::move(clipboard));
    }

    // The native target has the focus as the paste sees it. Qt tells this
    // program it lost the focus before the desktop names the new window
    // (Xwayland's active window): a paste in between took the X11 clipboard.
    void expectNativeTargetFocused() {
        ASSERT_TRUE(spinUntil([] { return sessionFocus().nativeWindow; }))
            << "the desktop never named the native window focused";
    }

    // Made before the first paste of the program, which would otherwise
    // leave the log file where its first test's folder was.
    test::EventLog events;
    test::ScopedXdgHome home;
    QLineEdit field;
    std::shared_ptr<PasteKeystroke> keystroke;
    std::unique_ptr<TextInjector> injector;
    QStringList notices; // what the injector told the user about the clipboard
    std::optional<TextInjecting::Outcome> outcome;
    std::optional<QString> pasteTargetName; // what names the window of the paste under way
    std::unique_ptr<Peer> nativeCopy;       // the last copyNatively's
    const QString usersText = QStringLiteral("vorher kopiert");
};

// A clipboard manager reads every new clipboard, also the dictation, at once
// and again later. Its reads are not the window's: a window that takes no
// paste got nothing, and the result sheet shows the text.
TEST_F(PasteBesidePeersTest, AWindowThatTakesNoPasteGetsTheSheetWhileAManagerReads) {
    Peer manager;
    startPeer(manager, {QStringLiteral("manager")});
    ASSERT_FALSE(HasFatalFailure());
    setUsersClipboard(usersText);
    Peer target;
    startTarget(target, -1);
    ASSERT_FALSE(HasFatalFailure());

    paste(QStringLiteral("Hallo Welt "));

    EXPECT_EQ(outcome, TextInjecting::Outcome::notFetched);
    EXPECT_TRUE(target.said("key").has_value()) << "the shortcut never reached the target";
    expectManagerRead(manager, QStringLiteral("Hallo Welt "));
    EXPECT_EQ(QApplication::clipboard()->text(), usersText);
}

// A target that lists the formats at once and reads the text well after the
// shortcut (a busy program, a browser) gets the dictation, not the user's old
// text, also while a manager reads the clipboard meanwhile; the user's text
// is back afterwards.
TEST_F(PasteBesidePeersTest, ATargetReadingLateGetsTheDictationWhetherOrNotAManagerReads) {
    struct Case {
        bool manager;
        int readsAfterMs;
    };
    const Case cases[] = {{false, 600}, {true, 600}, {true, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.manager ? "a manager reads, " : "no manager, ")
                                        << "the target reads after " << c.readsAfterMs << " ms");
        Peer manager;
        if (c.manager) {
            startPeer(manager, {QStringLiteral("manager")});
            ASSERT_FALSE(HasFatalFailure());
        }
        setUsersClipboard(usersText);
        Peer target;
        startTarget(target, c.readsAfterMs);
        ASSERT_FALSE(HasFatalFailure());

        paste(QStringLiteral("Grüße aus Köln "));

        expectTargetGot(target, QStringLiteral("Grüße aus Köln "));
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
        ASSERT_TRUE(target.said("listed").has_value());
        EXPECT_TRUE(target.said("listed")->contains("text/plain")) << target.said("listed")->constData();
        if (c.manager) {
            expectManagerRead(manager, QStringLiteral("Grüße aus Köln "));
        }
        EXPECT_EQ(QApplication::clipboard()->text(), usersText);
    }
}

// A target busy for longer than the paste waits asks for the text only after
// the user's contents are back, with the time of the shortcut's key event, as
// it would have asked at once: the request is for the dictation, and must not
// bring the user's old text into the field. A request made after the restore
// (a later paste by the user) gets the user's text. The clipboard, and the
// primary selection for a window nothing names, which gets the text in both.
TEST_F(PasteBesidePeersTest, ATargetAskingOnlyAfterTheRestoreNeverGetsTheOldText) {
    struct Case {
        const char* selection;
        std::optional<QString> targetName;
    };
    const Case cases[] = {{"CLIPBOARD", QStringLiteral("wortfunk-test")}, {"PRIMARY", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        const QClipboard::Mode mode = c.targetName ? QClipboard::Clipboard : QClipboard::Selection;
        const QString users = newText(QStringLiteral("vorher"));
        QApplication::clipboard()->setText(users, mode);
        ASSERT_TRUE(spinUntil([&] { return QApplication::clipboard()->text(mode) == users; }));
        Peer target;
        target.start(peerProgram(), {QStringLiteral("late-target")});
        ASSERT_TRUE(target.waitFor("active", 60s))
            << "the target never got the focus: " << target.output().constData();
        ASSERT_TRUE(spinUntil([] { return QGuiApplication::focusWindow() == nullptr; }));
        const QString dictation = newText(QStringLiteral("Spät abgeholt")) + QLatin1Char(' ');

        paste(dictation, c.targetName);

        ASSERT_TRUE(target.said("key").has_value()) << "the shortcut never reached the target";
        EXPECT_EQ(outcome, TextInjecting::Outcome::notFetched);
        ASSERT_EQ(QApplication::clipboard()->text(mode), users) << "the user's text is not back";
        const auto fetch = [&](const char* command) -> std::optional<QString> {
            const auto before = target.saidAll("fetched").size();
            target.process().write(QByteArray(command) + ' ' + c.selection + '\n');
            if (!spinUntil([&] { return target.saidAll("fetched").size() > before; })) {
                return std::nullopt;
            }
            const QByteArray got = target.saidAll("fetched").last();
            return got == "-" ? QString() : QString::fromUtf8(QByteArray::fromBase64(got));
        };
        const auto late = fetch("fetch-at-key");
        ASSERT_TRUE(late.has_value()) << target.output().constData();
        EXPECT_TRUE(late->isEmpty() || *late == dictation)
            << "the late request got '" << late->toStdString() << "'";
        EXPECT_EQ(fetch("fetch-now"), users);
    }
}

// How a target takes the text decides whether the paste counts, never the
// pace: one that reads the property in small pieces, or asks for another
// format first and for the text twice, has the text (pasted). One whose transfer has not
// finished when the wait ends (a reader slower than the wait, one that asks
// and never takes the answer: GNOME's compositor at a load of about 100 took
// over two seconds, and the editor had the text) may have it: pasted,
// unconfirmed, and the user is told so, never the result sheet. The user's
// text is back in every case.
TEST_F(PasteBesidePeersTest, HowATargetTakesTheTextDecidesWhetherThePasteCounts) {
    struct Case {
        const char* name;
        QByteArray command; // told to the target at the shortcut, with " CLIPBOARD" and its arguments
        TextInjecting::Outcome outcome;
        bool arrives; // the target has the text in the end
    };
    const Case cases[] = {
        {"in pieces of 4 bytes, 100 ms apart", "fetch-in-pieces CLIPBOARD 4 100",
         TextInjecting::Outcome::pasted, true},
        {"another format first, then the text twice", "fetch-marker-then-twice CLIPBOARD",
         TextInjecting::Outcome::pasted, true},
        {"in pieces slower than the wait", "fetch-in-pieces CLIPBOARD 4 1500",
         TextInjecting::Outcome::pastedUnconfirmed, true},
        {"asked, never taken", "ask-only CLIPBOARD", TextInjecting::Outcome::pastedUnconfirmed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString users = newText(QStringLiteral("vorher"));
        setUsersClipboard(users);
        notices.clear();
        Peer target;
        target.start(peerProgram(), {QStringLiteral("late-target")});
        ASSERT_TRUE(target.waitFor("active", 60s))
            << "the target never got the focus: " << target.output().constData();
        ASSERT_TRUE(spinUntil([] { return QGuiApplication::focusWindow() == nullptr; }));
        bool asked = false;
        const QString dictation = newText(QStringLiteral("Stück für Stück")) + QLatin1Char(' ');

        paste(dictation, QStringLiteral("wortfunk-test"), [&] {
            if (!asked && target.said("key")) {
                asked = true;
                target.process().write(c.command + '\n');
            }
        });

        ASSERT_TRUE(asked) << "the shortcut never reached the target";
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(QApplication::clipboard()->text(), users) << "the user's text is not back";
        if (c.outcome == TextInjecting::Outcome::pastedUnconfirmed) {
            EXPECT_EQ(notices, QStringList{TextInjector::unfinishedTransferNotice()});
        } else {
            EXPECT_TRUE(notices.isEmpty()) << notices.join(u'|').toStdString();
        }
        if (c.arrives) {
            ASSERT_TRUE(target.waitFor("fetched", 60s)) << target.output().constData();
            EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(*target.said("fetched"))), dictation);
        } else {
            EXPECT_TRUE(target.said("asked").has_value());
        }
    }
}

// The user's clipboard belongs to a program that never answers: nothing of
// it can be kept. The paste still goes in, the clipboard is not left empty
// (it keeps the dictation), and the user is told once. On sway and KDE the
// owner may be a native program, which the compositor asks on the X11 side's
// behalf.
TEST_F(PasteBesidePeersTest, AnOwnerThatNeverAnswersIsToldAndTheClipboardIsNotEmptied) {
    struct Case {
        const char* name;
        QStringList hungOwner; // wf_clipboard_peer's role; empty: a stopped wl-copy
    };
    const Case cases[] = {
        {"an X11 owner that answers nothing", {QStringLiteral("hung-owner")}},
        {"an X11 owner that lists its formats and delivers none",
         {QStringLiteral("hung-owner"), QStringLiteral("lists")}},
        {"a native owner that stopped", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // wl-copy takes the clipboard without the focus where the compositor
        // offers data control (sway, KDE); on GNOME it needs a window of its
        // own to be focused, which under load it was seen not to get.
        const bool native = c.hungOwner.isEmpty();
        const QByteArray desktop = qgetenv("WF_WAYLAND_DESKTOP");
        if (native && desktop != "sway" && desktop != "kde") {
            continue;
        }
        notices.clear();
        Peer owner;
        if (native) {
            startWlCopyOwner(owner);
        } else {
            startPeer(owner, c.hungOwner);
            ASSERT_FALSE(HasFatalFailure());
        }
        ASSERT_TRUE(spinUntil([] { return !QApplication::clipboard()->ownsClipboard(); }));
        if (native) {
            ::kill(static_cast<pid_t>(owner.process().processId()), SIGSTOP);
        }
        showALaterServerTime();
        Peer target;
        startTarget(target, 0);
        ASSERT_FALSE(HasFatalFailure());
        events.clear();

        paste(QStringLiteral("trotzdem "));

        expectTargetGot(target, QStringLiteral("trotzdem "));
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
        EXPECT_EQ(notices.size(), 1) << "the user is told once: " << notices.join(u'|').toStdString();
        const auto begin = events.withEvent(QStringLiteral("inject.begin"));
        ASSERT_EQ(begin.size(), 1u);
        EXPECT_EQ(test::EventLog::meta(begin[0], QStringLiteral("snapshotState")), QStringLiteral("unread"));
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("trotzdem "))
            << "the clipboard was emptied";
        if (native) {
            ::kill(static_cast<pid_t>(owner.process().processId()), SIGCONT);
        }
    }
}

// The same with a native Wayland window as the target, through the
// compositor's clipboard (sway, KDE), which the manager reads through its
// data control. The user's clipboard is wl-copy's: a busy machine was seen
// to make the paste's snapshot of it come back empty, and the restore then
// emptied it.
class NativeWindowBesidePeersTest : public PasteBesidePeersTest {
protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet("WF_WAYLAND_DESKTOP")) {
            GTEST_SKIP() << "needs a Wayland compositor: scripts/with-wayland <sway|kde>";
        }
        PasteBesidePeersTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        pasteThroughTheCompositor();
    }
};

// The compositor's clipboard tells who reads by the reading process. Two
// stand-ins read when told, each in its own process; one of them, the
// manager, read the contents once before the watch began (the shortcut).
// Where the compositor names the focused window's process, only that
// process's read counts, and any other read is no fetch: also a manager's
// first read after the shortcut. Where it names none, the manager's read
// again is of unknown origin and the other process's read is the target's.
TEST_F(NativeWindowBesidePeersTest, AReadAfterTheShortcutIsToldByItsProcess) {
    using Reader = ClipboardFetchWatch::Reader;
    Peer manager;
    Peer other;
    startPeer(manager, {QStringLiteral("wayland-manager"), QStringLiteral("on-demand")});
    ASSERT_FALSE(HasFatalFailure());
    startPeer(other, {QStringLiteral("wayland-manager"), QStringLiteral("on-demand")});
    ASSERT_FALSE(HasFatalFailure());
    const std::int64_t otherPid = other.process().processId();
    const auto readNow = [](Peer& reader) {
        const auto before = reader.saidAll("read").size();
        reader.process().write("read\n");
        ASSERT_TRUE(spinUntil([&] { return reader.saidAll("read").size() > before; }));
        EXPECT_TRUE(reader.saidAll("read").last().endsWith(' ' + base64(QStringLiteral("Diktat"))));
    };
    struct Case {
        const char* name;
        std::optional<std::int64_t> focused; // the process the compositor names; none: it names none
        std::vector<Reader> told;            // for the manager's read, then the other's
    };
    const Case cases[] = {
        {"no focus named", std::nullopt, {Reader::unknown, Reader::target}},
        {"the other process's window focused", otherPid, {Reader::target}},
        {"a third program's window focused", std::int64_t{1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::int64_t> focused = c.focused;
        auto clipboard =
            makeWaylandClipboard(focused ? FocusedProcess([focused] { return focused; }) : FocusedProcess());
        ASSERT_TRUE(clipboard);
        ASSERT_TRUE(clipboard->set({{QStringLiteral("text/plain;charset=utf-8"), QByteArray("Diktat")}},
                                   ClipboardReader::Milliseconds{1000}));
        readNow(manager);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<Reader> told;
        clipboard->watch(
            [&](Reader reader) {
                if (reader != Reader::targetActive) {
                    told.push_back(reader);
                }
            },
            focused);

        readNow(manager);
        ASSERT_FALSE(HasFatalFailure());
        readNow(other);
        ASSERT_FALSE(HasFatalFailure());

        // Each read was reported before its data went out: what is queued
        // now is all there is.
        const auto until = std::chrono::steady_clock::now() + 200ms;
        spinUntil([&] { return std::chrono::steady_clock::now() >= until; });
        EXPECT_EQ(told, c.told);
        // Each stand-in takes the text whole: a read that counted delivered it.
        EXPECT_EQ(clipboard->delivered(), !c.told.empty());
        clipboard->stop();
    }
}

// The stand-in, the real CopyQ and Klipper (each started once for both its
// cases), which read the compositor's clipboard themselves there, each new
// one at once, before the shortcut, and a stand-in that reads it first only
// after the shortcut reached the target. The compositor does not say who
// reads; the paste finds the reading process, and the compositor names the
// focused window's process (sway, KWin through its script): only that
// process's read counts, whenever a manager reads. A target that reads after
// the shortcut got the dictation and the paste counts as made, no notice; a
// window that read nothing gets the sheet. (Where the compositor names none,
// the rule is shown without a paste's timing: AReadAfterTheShortcutIsToldByItsProcess.)
// Klipper runs on KDE alone (injection_clipboard_klipper_native_tests).
class NativeWindowBesideManagerTest : public NativeWindowBesidePeersTest,
                                      public ::testing::WithParamInterface<const char*> {};

TEST_P(NativeWindowBesideManagerTest, OnlyTheTargetsOwnReadCounts) {
    const QString name = QString::fromLatin1(GetParam());
    const bool standIn = name.startsWith(QStringLiteral("stand_in"));
    const bool late = name == QStringLiteral("stand_in_late");
    if (name == QStringLiteral("klipper")) {
        if (const auto reason = klipperUnavailable()) {
            GTEST_SKIP() << reason->toStdString();
        }
    }
    // The injector's clipboard asks KWin's script for the focused window.
    if (qgetenv("WF_WAYLAND_DESKTOP") == "kde") {
        ASSERT_TRUE(startKWinActiveWindowTracking()) << "KWin did not take the active-window script";
    }
    Peer realManager;
    for (const int readsAfterMs : {-1, 600}) {
        SCOPED_TRACE(testing::Message()
                     << GetParam() << ", the target reads after " << readsAfterMs << " ms");
        notices.clear();
        // A real manager watches once it recorded a copy; the stand-in is
        // ready once it has read a clipboard, the user's (the late one at once).
        Peer manager;
        Peer owner;
        if (standIn) {
            startWlCopyOwner(owner);
            ASSERT_FALSE(HasFatalFailure());
            startPeer(manager,
                      late ? QStringList{QStringLiteral("wayland-manager"), QStringLiteral("on-demand")}
                           : QStringList{QStringLiteral("wayland-manager")});
        } else {
            if (realManager.process().state() == QProcess::NotRunning) {
                startManager(realManager, name, copyNatively(), QStringLiteral("wayland"));
            }
            ASSERT_FALSE(HasFatalFailure());
            startWlCopyOwner(owner);
        }
        ASSERT_FALSE(HasFatalFailure());
        Peer target;
        startTarget(target, readsAfterMs, QStringLiteral("wayland"));
        ASSERT_FALSE(HasFatalFailure());
        expectNativeTargetFocused();
        ASSERT_FALSE(HasFatalFailure());
        const QString dictation = newText(QStringLiteral("Schöne Grüße")) + QLatin1Char(' ');
        events.clear();

        // The late stand-in reads as soon as the target has the shortcut.
        bool told = false;
        paste(dictation, QStringLiteral("wortfunk-test"), [&] {
            if (late && !told && target.said("key")) {
                told = true;
                manager.process().write("read\n");
            }
        });

        const auto begin = events.withEvent(QStringLiteral("inject.begin"));
        ASSERT_EQ(begin.size(), 1u);
        EXPECT_EQ(test::EventLog::meta(begin[0], QStringLiteral("clipboard")), QStringLiteral("compositor"));
        if (readsAfterMs >= 0) {
            expectTargetGot(target, dictation);
            ASSERT_FALSE(HasFatalFailure());
        } else {
            EXPECT_TRUE(target.said("key").has_value()) << "the shortcut never reached the target";
        }
        EXPECT_EQ(outcome,
                  readsAfterMs >= 0 ? TextInjecting::Outcome::pasted : TextInjecting::Outcome::notFetched);
        EXPECT_TRUE(notices.isEmpty()) << notices.join(u'|').toStdString();
        EXPECT_EQ(waylandClipboardText(), usersText);
        if (standIn) {
            expectManagerRead(manager, dictation);
        } else {
            expectManagerKeptNo(name, dictation, copyNatively());
        }
    }
    if (name == QStringLiteral("copyq")) {
        copyq({QStringLiteral("exit")});
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, NativeWindowBesideManagerTest,
                         ::testing::Values("stand_in", "stand_in_late", "copyq", "klipper"),
                         [](const auto& info) { return std::string(info.param); });

// The clipboard is taken back (the paste's restore of an empty one) at about
// the moment another program copies: whichever comes first, the other
// program's copy stays. A selection set to none empties the compositor's
// clipboard whoever holds it, also a copy that arrived a moment before.
TEST_F(NativeWindowBesidePeersTest, TakingTheClipboardBackNeverEmptiesANewerCopy) {
    const auto limit = ClipboardReader::Milliseconds{1000};
    for (const int afterMs : {0, 5, 10, 20, 40, 80}) {
        SCOPED_TRACE(testing::Message() << "taken back " << afterMs << " ms after the copy began");
        auto clipboard = makeWaylandClipboard();
        ASSERT_TRUE(clipboard);
        ASSERT_TRUE(
            clipboard->set({{QStringLiteral("text/plain;charset=utf-8"), QByteArray("Diktat")}}, limit));
        ASSERT_TRUE(spinUntil([] { return waylandClipboardText() == QStringLiteral("Diktat"); }));
        const QString copied = newText(QStringLiteral("neuer"));
        Peer copy;
        // wl-copy dies of SIGPIPE when a reader closed its end of the pipe
        // before wl-copy wrote (a busy wl-copy; a reader that gives up or
        // reads nothing, as a `wl-paste --watch` command that ignores its
        // input), and its copy leaves the clipboard with it: no take-back's
        // doing. With the signal ignored the write just fails and wl-copy stays.
        copy.process().setChildProcessModifier([] { std::signal(SIGPIPE, SIG_IGN); });
        copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), copied});
        ASSERT_TRUE(copy.process().waitForStarted(10000)) << "wl-copy is missing";
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));

        clipboard->clear(limit);

        QString held;
        // wl-copy --foreground ends with 0 when the compositor cancels its
        // copy (another copy replaced it, or the clipboard was emptied); while
        // it runs, its copy is the clipboard's or was not set yet.
        const auto wlCopyState = [&]() -> std::string {
            const QProcess& process = copy.process();
            if (process.state() != QProcess::NotRunning) {
                return "still runs";
            }
            if (process.exitStatus() == QProcess::CrashExit) {
                return "was killed by a signal";
            }
            return "ended with " + std::to_string(process.exitCode());
        };
        EXPECT_TRUE(spinUntil([&] { return (held = waylandClipboardText()) == copied; }, 5s))
            << "the clipboard holds '" << held.toStdString() << "'; wl-copy " << wlCopyState();
    }
}

// The real clipboard managers of the distribution: CopyQ and Parcellite on
// X11, and KDE's Klipper, which reads the compositor's clipboard natively on
// KDE while the paste goes to an X11 window through Xwayland. CopyQ and
// Klipper honour markers of their own and record no dictation; Parcellite
// honours none and keeps each in its history (src/Desktop/README.md). None
// makes a window that takes no paste count as pasted, or a late target get
// the old text.
class RealManagerPasteTest : public PasteBesidePeersTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(RealManagerPasteTest, ALateTargetGetsTheDictationAndANoPasteWindowTheSheet) {
    const QString name = QString::fromLatin1(GetParam());
    if (name == QStringLiteral("klipper")) {
        if (const auto reason = klipperUnavailable()) {
            GTEST_SKIP() << reason->toStdString();
        }
    }
    struct Case {
        int readsAfterMs; // never when negative: a window that takes no paste
        TextInjecting::Outcome expected;
    };
    const Case cases[] = {{-1, TextInjecting::Outcome::notFetched}, {600, TextInjecting::Outcome::pasted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << GetParam() << ", the target reads after " << c.readsAfterMs << " ms");
        Peer manager;
        startManager(manager, name, copyHere());
        ASSERT_FALSE(HasFatalFailure());
        setUsersClipboard(usersText);
        Peer target;
        startTarget(target, c.readsAfterMs);
        ASSERT_FALSE(HasFatalFailure());
        const QString dictation = newText(QStringLiteral("Diktat")) + QLatin1Char(' ');

        paste(dictation);

        if (c.expected == TextInjecting::Outcome::pasted) {
            expectTargetGot(target, dictation);
            ASSERT_FALSE(HasFatalFailure());
        } else {
            EXPECT_TRUE(target.said("key").has_value()) << "the shortcut never reached the target";
        }
        EXPECT_EQ(outcome, c.expected);
        EXPECT_EQ(QApplication::clipboard()->text(), usersText);
        // On a Wayland desktop native programs (Klipper among them) see it too.
        if (qEnvironmentVariableIsSet("WF_WAYLAND_DESKTOP")) {
            QString held;
            EXPECT_TRUE(spinUntil([&] { return (held = waylandClipboardText()) == usersText; }, 5s))
                << "the compositor's clipboard holds '" << held.toStdString() << "'";
        }
        if (name != QStringLiteral("parcellite")) {
            expectManagerKeptNo(name, dictation, copyHere());
        }
        if (name == QStringLiteral("copyq")) {
            copyq({QStringLiteral("exit")});
        }
        manager.stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, RealManagerPasteTest, ::testing::Values("copyq", "parcellite", "klipper"),
                         [](const auto& info) { return std::string(info.param); });

// A target that reads 0.6, 1.5 and 3 s after the shortcut (a busy program),
// beside no clipboard manager, CopyQ or Klipper, in an X11 window and (sway,
// KDE) a native one through the compositor's clipboard: each paste ends with
// the dictation in the target and "pasted", or nothing of it there and the
// sheet (`notFetched`); never "pasted" without the text, and never the
// user's old text in the target. Each paste's outcome is printed as a
// "[ PASTE    ]" line, so that runs on a busy machine can be counted
// (--gtest_repeat for more of them).
class LateTargetBesideManagerTest
    : public PasteBesidePeersTest,
      public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(LateTargetBesideManagerTest, GetsTheDictationAndPastedOrNothingAndTheSheet) {
    const bool native = std::string(std::get<0>(GetParam())) == "native";
    const QString manager = QString::fromLatin1(std::get<1>(GetParam()));
    const QByteArray desktop = qgetenv("WF_WAYLAND_DESKTOP");
    if (native) {
        if (desktop != "sway" && desktop != "kde") {
            GTEST_SKIP() << "a native window is pasted into through the compositor's clipboard, which "
                            "only sway and KDE offer";
        }
        pasteThroughTheCompositor();
        ASSERT_FALSE(HasFatalFailure());
        // The injector's clipboard asks KWin's script for the focused window.
        if (desktop == "kde") {
            ASSERT_TRUE(startKWinActiveWindowTracking()) << "KWin did not take the active-window script";
        }
    }
    if (manager == QStringLiteral("klipper")) {
        if (const auto reason = klipperUnavailable()) {
            GTEST_SKIP() << reason->toStdString();
        }
    }
    const auto copy = native ? copyNatively() : copyHere();
    Peer running;
    if (manager != QStringLiteral("none")) {
        startManager(running, manager, copy, native ? QStringLiteral("wayland") : QString());
        ASSERT_FALSE(HasFatalFailure());
    }
    for (const int readsAfterMs : {600, 1500, 3000}) {
        SCOPED_TRACE(testing::Message()
                     << manager.toStdString() << ", the target reads after " << readsAfterMs << " ms");
        const QString users = newText(QStringLiteral("vorher"));
        copy(users);
        ASSERT_FALSE(HasFatalFailure());
        Peer target;
        startTarget(target, readsAfterMs, native ? QStringLiteral("wayland") : QString());
        ASSERT_FALSE(HasFatalFailure());
        if (native) {
            expectNativeTargetFocused();
            ASSERT_FALSE(HasFatalFailure());
        }
        const QString dictation = newText(QStringLiteral("Diktat")) + QLatin1Char(' ');

        paste(dictation);

        // A target whose read came too late pastes once its time is up.
        ASSERT_TRUE(target.said("key").has_value() || target.waitFor("key", 5s))
            << "the shortcut never reached the target";
        const bool pasted = outcome == TextInjecting::Outcome::pasted;
        const bool tookPaste = target.waitFor("pasted", std::chrono::milliseconds(readsAfterMs) + 10s);
        const QString got =
            tookPaste ? QString::fromUtf8(QByteArray::fromBase64(*target.said("pasted"))) : QString();
        const char* arrived = got == dictation ? "the dictation"
                              : got.isEmpty()  ? "nothing"
                              : got == users   ? "the user's old text"
                                               : "another text";
        const char* told = pasted                                          ? "pasted"
                           : outcome == TextInjecting::Outcome::notFetched ? "not fetched (sheet)"
                                                                           : "another outcome";
        std::printf("[ PASTE    ] %s, %s window, %s, reads %d ms late: %s; %s arrived\n",
                    desktop.isEmpty() ? "x11" : desktop.constData(), native ? "native" : "X11",
                    manager.toUtf8().constData(), readsAfterMs, told, arrived);
        std::fflush(stdout);
        if (pasted) {
            EXPECT_EQ(got, dictation)
                << "counted as pasted, and the target got '" << got.toStdString() << "'";
        } else {
            EXPECT_EQ(outcome, TextInjecting::Outcome::notFetched);
            EXPECT_TRUE(got.isEmpty()) << "the sheet, and the target got '" << got.toStdString() << "'";
        }
    }
    if (manager == QStringLiteral("copyq")) {
        copyq({QStringLiteral("exit")});
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, LateTargetBesideManagerTest,
                         ::testing::Combine(::testing::Values("x11", "native"),
                                            ::testing::Values("none", "copyq", "klipper")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + '_' + std::get<1>(info.param);
                         });

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
