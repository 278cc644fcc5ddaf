// Runs under scripts/with-desktop: a virtual X display with a window manager,
// a focused receiving window, and the real XTest paste shortcut.
#include "Desktop/ClipboardReader.h"
#include "Desktop/FrontmostApplication.h"
#include "Desktop/WaylandClipboard.h"
#include "FocusNamedBy.h"
#include "Injection/TextInjector.h"
#include "support/CompositorPasteKeystroke.h"
#include "support/EventLog.h"
#include "support/LogCapture.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace wf;
using wf::test::spinUntil;
using namespace std::chrono_literals;

namespace {

// Handles this program's events for all of `time`, so whatever was due
// (a stray key press, a late write) has arrived.
void letEventsRunFor(std::chrono::milliseconds time) {
    for (const auto until = std::chrono::steady_clock::now() + time;
         std::chrono::steady_clock::now() < until;) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool logged(const test::LogCapture& log, const QString& text) {
    for (const auto& line : log.lines()) {
        if (line.message.contains(text)) {
            return true;
        }
    }
    return false;
}

// The requests for a selection of this process's that reach it while one
// lives, for a failure's message: the selection, the format, the asking
// window (its client's part tells the program) and the request's time.
class SelectionRequests final : public QAbstractNativeEventFilter {
public:
    SelectionRequests() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~SelectionRequests() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    SelectionRequests(const SelectionRequests&) = delete;
    SelectionRequests& operator=(const SelectionRequests&) = delete;

    std::string said() const {
        Display* display = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
        const auto name = [display](unsigned long atom) {
            char* text = XGetAtomName(display, atom);
            const QString named = text != nullptr ? QString::fromLatin1(text) : QString::number(atom);
            XFree(text);
            return named;
        };
        QStringList lines;
        for (const Request& request : requests_) {
            lines.append(QStringLiteral("%1 %2 from 0x%3 at %4")
                             .arg(name(request.selection), name(request.target))
                             .arg(request.requestor, 0, 16)
                             .arg(request.time));
        }
        return lines.isEmpty() ? std::string("none") : lines.join(QStringLiteral(" | ")).toStdString();
    }

private:
    struct Request {
        std::uint32_t selection;
        std::uint32_t target;
        std::uint32_t requestor;
        std::uint32_t time;
    };
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (type == "xcb_generic_event_t" && (event->response_type & ~0x80) == XCB_SELECTION_REQUEST) {
            const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
            requests_.push_back({request->selection, request->target, request->requestor, request->time});
        }
        return false;
    }
    std::vector<Request> requests_;
};

// This program's own window (`field`) is never pasted into: each test pastes
// into another program, `target` (a text field that takes the paste at once)
// unless it starts one of its own.
class TextInjectorDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        field.setWindowTitle(QStringLiteral("Wortfunk-Fenster"));
        field.resize(400, 40);
        field.show();
        field.activateWindow();
        ASSERT_TRUE(spinUntil([&] { return field.isActiveWindow() && field.hasFocus(); }))
            << "this program's window never got the focus";
        keystroke = makeXTestPasteKeystroke();
        ASSERT_TRUE(keystroke) << "XTest is missing on the virtual display";
        injector = std::make_unique<TextInjector>(QApplication::clipboard(), keystroke);
        injector->setClipboardNotice([this](const QString& notice) { notices.append(notice); });
        if (startsTarget) {
            startReceiver(target, 0);
        }
    }

    void TearDown() override {
        target.kill();
        target.waitForFinished(5000);
    }

    // What the target's field holds now.
    QString targetText() {
        const auto said = receiverSaid(target, "text");
        return said ? QString::fromUtf8(QByteArray::fromBase64(*said)) : QString();
    }
    // Empties the target's field and forgets what it said so far.
    void clearTarget() {
        target.write("clear\n");
        ASSERT_TRUE(spinUntil([&] { return targetText().isEmpty(); })) << "the target was not cleared";
        receiverOutputs[&target].clear();
    }

    void injectAndWait(const QString& text, int restoreWaitMs, TextInjecting::PastedCallback onPasted = {}) {
        bool done = false;
        injector->inject(text, restoreWaitMs, false, QStringLiteral("wortfunk-test"), std::move(onPasted),
                         [&](TextInjecting::Outcome how) {
                             outcome = how;
                             done = true;
                         });
        ASSERT_TRUE(spinUntil([&] { return done; }));
    }

    // Starts a paste of "Hallo Welt " without waiting for it: `done` once it
    // ended (how in `outcome`), `pasted` once it counted as pasted.
    void startInject(bool& done, bool& pasted) {
        injector->inject(
            QStringLiteral("Hallo Welt "), 250, false, QStringLiteral("wortfunk-test"),
            [&pasted](auto) { pasted = true; },
            [this, &done](TextInjecting::Outcome how) {
                outcome = how;
                done = true;
            });
    }

    // Starts this binary as another program that takes the clipboard (what
    // it offers is chosen by `variables`) and waits until it owns it. X11
    // gives the clipboard only to a request at least as new as the owner's,
    // so this process is then shown a later server time, as the user's input
    // would show it.
    void startClipboardOwner(QProcess& owner, const std::vector<std::pair<QString, QString>>& variables,
                             bool settle = true) {
        owner.setProcessChannelMode(QProcess::SeparateChannels);
        auto env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : variables) {
            env.insert(name, value);
        }
        owner.setProcessEnvironment(env);
        owner.start(QApplication::applicationFilePath(), {});
        ASSERT_TRUE(owner.waitForReadyRead(10000)) << "the other program did not come up";
        ASSERT_TRUE(spinUntil([] { return !QApplication::clipboard()->ownsClipboard(); }));
        // A program that has held the clipboard for a while has listed its
        // formats before (a clipboard manager asks at once); the first list of
        // one that has just started costs it several round trips to the display,
        // which on a busy machine outlast the paste's snapshot. Asked once here,
        // the paste meets a settled owner.
        if (settle) {
            const auto reader = makeX11ClipboardReader();
            ASSERT_TRUE(reader && reader->formats(30s).outcome == ClipboardReader::Listing::Outcome::listed)
                << "the other program never listed its formats";
        }
        showALaterServerTime();
    }

    // Starts this binary as another program that takes the clipboard (or,
    // `selection`, the primary selection) with `text` once `takeNow` is called.
    void startWaitingWriter(QProcess& writer, const QString& text, bool selection) {
        writer.setProcessChannelMode(QProcess::SeparateChannels);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WF_CLIPBOARD_WRITER"), text);
        env.insert(QStringLiteral("WF_WRITER_WAITS"), QStringLiteral("1"));
        if (selection) {
            env.insert(QStringLiteral("WF_WRITER_SELECTION"), QStringLiteral("1"));
        }
        writer.setProcessEnvironment(env);
        writer.start(QApplication::applicationFilePath(), {});
        ASSERT_TRUE(spinUntil([&] { return receiverSaid(writer, "waiting").has_value(); }))
            << "the other program did not come up";
    }
    // The waiting writer takes its selection now; this process has seen it go.
    void takeNow(QProcess& writer, bool selection) {
        writer.write("take\n");
        ASSERT_TRUE(spinUntil([&] {
            return selection ? !QApplication::clipboard()->ownsSelection()
                             : !QApplication::clipboard()->ownsClipboard();
        })) << "the other program never took it";
    }

    // A change of the field's window title brings this process a new server
    // time, as the user's input would.
    void showALaterServerTime() {
        field.setWindowTitle(field.windowTitle() + QLatin1Char(' '));
        letEventsRunFor(200ms);
    }

    // Starts this binary as the program the text is pasted into, taking the
    // paste `delayMs` after the shortcut reached it (never when negative),
    // and waits until that program holds the focus and this one has seen it go.
    // `platform` picks the receiver's Qt platform (this one's when empty);
    // `primary`: Shift+Insert pastes the primary selection there, as in xterm.
    void startReceiver(QProcess& receiver, int delayMs, const QString& platform = {}, bool primary = false) {
        launchReceiver(receiver, delayMs, platform, primary);
        ASSERT_TRUE(spinUntil([&] { return receiverSaid(receiver, "active").has_value(); }))
            << "the receiving program never got the focus";
        ASSERT_TRUE(spinUntil([] { return QGuiApplication::focusWindow() == nullptr; }));
    }
    static void launchReceiver(QProcess& receiver, int delayMs, const QString& platform,
                               bool primary = false) {
        receiver.setProcessChannelMode(QProcess::SeparateChannels);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WF_LATE_RECEIVER"), QString::number(delayMs));
        if (primary) {
            env.insert(QStringLiteral("WF_RECEIVER_PRIMARY"), QStringLiteral("1"));
        }
        if (!platform.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        }
        receiver.setProcessEnvironment(env);
        receiver.start(QApplication::applicationFilePath(), {});
    }

    // The rest of the receiver's last line that starts with `word`.
    std::optional<QByteArray> receiverSaid(QProcess& receiver, const char* word) {
        QByteArray& output = receiverOutputs[&receiver];
        output += receiver.readAllStandardOutput();
        std::optional<QByteArray> said;
        for (const QByteArray& line : output.split('\n')) {
            if (line == word || line.startsWith(QByteArray(word) + ' ')) {
                said = line.mid(static_cast<qsizetype>(std::strlen(word)) + 1);
            }
        }
        return said;
    }

    // All the receiver said so far, one line after another.
    std::string receiverOutput(QProcess& receiver) {
        receiverSaid(receiver, "");
        return QByteArray(receiverOutputs[&receiver]).replace('\n', " | ").toStdString();
    }

    // The receiving program took the paste, and it was `text`.
    void expectReceiverPasted(QProcess& receiver, const QString& text) {
        ASSERT_TRUE(spinUntil([&] { return receiverSaid(receiver, "pasted").has_value(); }))
            << "the receiver never took the paste: " << receiverOutputs[&receiver].constData();
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(*receiverSaid(receiver, "pasted"))), text);
    }

    // Starts a terminal emulator (`program` with `arguments`, then the command
    // it runs) whose shell writes every character it is given, unechoed and
    // at once, to `file`; `platform` picks a Qt terminal's platform plugin.
    static void startTerminal(QProcess& terminal, const QString& program, QStringList arguments,
                              const QString& file, const QString& platform = {}) {
        auto env = QProcessEnvironment::systemEnvironment();
        if (!platform.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        }
        terminal.setProcessEnvironment(env);
        terminal.setProcessChannelMode(QProcess::ForwardedChannels);
        arguments << QStringLiteral("sh") << QStringLiteral("-c")
                  << QStringLiteral("stty -icanon -echo; exec cat > \"$0\"") << file;
        terminal.start(program, arguments);
        ASSERT_TRUE(terminal.waitForStarted(10000)) << program.toStdString() << " is missing";
    }
    static QString fileText(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The window class of the focused window as the paste sees it.
    static std::optional<QString> focusedClass() {
        const auto front = sessionFrontmostApplication();
        return front ? front->identifier : std::nullopt;
    }

    // "Hallo " reached the target, and the other program's text and HTML are
    // back on the clipboard.
    void expectPastedAndRestored(const QString& text, const QString& html) {
        expectReceiverPasted(target, QStringLiteral("Hallo "));
        ASSERT_FALSE(HasFatalFailure());
        const QMimeData* restored = QApplication::clipboard()->mimeData();
        ASSERT_NE(restored, nullptr);
        EXPECT_EQ(restored->text(), text);
        EXPECT_TRUE(restored->html().contains(html)) << qPrintable(restored->html());
    }

    // The snapshot could read nothing of the clipboard, and the restore left
    // the pasted text there rather than emptying it.
    static void expectUnreadAndLeftAlone(const test::EventLog& events) {
        const auto begin = events.withEvent(QStringLiteral("inject.begin"));
        ASSERT_EQ(begin.size(), 1u);
        EXPECT_EQ(test::EventLog::meta(begin[0], QStringLiteral("snapshotState")), QStringLiteral("unread"));
        const auto end = events.withEvent(QStringLiteral("inject.end"));
        ASSERT_EQ(end.size(), 1u);
        EXPECT_EQ(test::EventLog::meta(end[0], QStringLiteral("restore")), QStringLiteral("skipped-unread"));
    }

    // What the one "inject.end" record says under `key`.
    static QString endRecord(const test::EventLog& events, const QString& key) {
        const auto end = events.withEvent(QStringLiteral("inject.end"));
        return end.size() == 1 ? test::EventLog::meta(end[0], key)
                               : QStringLiteral("(%1 inject.end records)").arg(end.size());
    }
    static QString restoreTrigger(const test::EventLog& events) {
        return endRecord(events, QStringLiteral("trigger"));
    }

    test::ScopedXdgHome home;
    QLineEdit field;
    // Set before SetUp: no target program.
    bool startsTarget = true;
    QProcess target;
    std::map<const QProcess*, QByteArray> receiverOutputs;
    QStringList notices; // what the injector told the user about the clipboard
    std::shared_ptr<PasteKeystroke> keystroke;
    std::unique_ptr<TextInjector> injector;
    std::optional<TextInjecting::Outcome> outcome; // of the last injectAndWait
};

TEST_F(TextInjectorDesktopTest, PastesIntoFocusedFieldAndRestoresClipboard) {
    QApplication::clipboard()->setText(QStringLiteral("vorher"));
    test::LogCapture log;
    test::EventLog events;
    bool concealedWhilePasting = false;
    injectAndWait(QStringLiteral("Hallo Welt "), 250, [&](auto) {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        concealedWhilePasting = data != nullptr && data->text() == QStringLiteral("Hallo Welt ") &&
                                data->data(QString::fromLatin1(TextInjector::concealedType)) == "secret";
    });
    expectReceiverPasted(target, QStringLiteral("Hallo Welt "));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(concealedWhilePasting);
    EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
    EXPECT_TRUE(logged(log, QStringLiteral("inject end, restored")));
    const auto begin = events.withEvent(QStringLiteral("inject.begin"));
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(test::EventLog::meta(begin[0], QStringLiteral("len")), QStringLiteral("11"));
    EXPECT_EQ(test::EventLog::meta(begin[0], QStringLiteral("tap")), QStringLiteral("session"));
    EXPECT_EQ(test::EventLog::meta(begin[0], QStringLiteral("snapshot")), QStringLiteral("text"));
    const auto end = events.withEvent(QStringLiteral("inject.end"));
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(test::EventLog::meta(end[0], QStringLiteral("restore")), QStringLiteral("done"));
}

TEST_F(TextInjectorDesktopTest, ForeignWriterDuringRestoreWaitKeepsItsContent) {
    QApplication::clipboard()->setText(QStringLiteral("vorher"));
    test::LogCapture log;
    test::EventLog events;
    QProcess writer;
    writer.setProcessChannelMode(QProcess::SeparateChannels);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WF_CLIPBOARD_WRITER"), QStringLiteral("von anderswo"));
    writer.setProcessEnvironment(env);
    injectAndWait(QStringLiteral("Hallo Welt "), 400, [&](auto) {
        // Another program takes the clipboard while the injector waits.
        writer.start(QApplication::applicationFilePath(), {});
        ASSERT_TRUE(writer.waitForReadyRead(10000)) << "the writer did not come up";
        ASSERT_TRUE(spinUntil([] { return !QApplication::clipboard()->ownsClipboard(); }));
    });
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("von anderswo"));
    EXPECT_TRUE(logged(log, QStringLiteral("restore skipped: foreign writer")));
    const auto end = events.withEvent(QStringLiteral("inject.end"));
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(test::EventLog::meta(end[0], QStringLiteral("restore")),
              QStringLiteral("skipped-foreign-writer"));
    writer.kill();
    writer.waitForFinished(5000);
}

TEST_F(TextInjectorDesktopTest, AnotherProgramsTextAndHtmlComeBackAfterThePaste) {
    QProcess writer;
    startClipboardOwner(writer,
                        {{QStringLiteral("WF_CLIPBOARD_WRITER"), QStringLiteral("Grüße von anderswo")},
                         {QStringLiteral("WF_CLIPBOARD_HTML"), QStringLiteral("<b>Grüße</b> von anderswo")}});
    ASSERT_FALSE(HasFatalFailure());
    test::EventLog events;

    injectAndWait(QStringLiteral("Hallo "), 250);

    expectPastedAndRestored(QStringLiteral("Grüße von anderswo"),
                            QStringLiteral("<b>Grüße</b> von anderswo"));
    ASSERT_FALSE(HasFatalFailure());
    const auto begin = events.withEvent(QStringLiteral("inject.begin"));
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(test::EventLog::meta(begin[0], QStringLiteral("snapshot")), QStringLiteral("text"));
    writer.kill();
    writer.waitForFinished(5000);
}

// A busy machine may let a target handle the paste shortcut long after the
// restore wait: the text stays on the clipboard until the target has fetched it.
TEST_F(TextInjectorDesktopTest, ATargetThatFetchesLateStillGetsTheText) {
    QApplication::clipboard()->setText(QStringLiteral("vorher"));
    QProcess receiver;
    startReceiver(receiver, 800);
    ASSERT_FALSE(HasFatalFailure());
    test::LogCapture log;
    test::EventLog events;

    injectAndWait(QStringLiteral("Hallo Welt "), 250);

    EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
    expectReceiverPasted(receiver, QStringLiteral("Hallo Welt "));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
    EXPECT_TRUE(logged(log, QStringLiteral("paste target fetched the clipboard after")));
    EXPECT_EQ(restoreTrigger(events), QStringLiteral("fetch"));
    receiver.kill();
    receiver.waitForFinished(5000);
}

// The window manager names no window active for a moment while the focus
// passes between two X11 windows, after the next one got the input focus
// (sway and KWin do, now and then): the paste may begin in that moment. It is still
// a paste into an X11 window, and the target's read is the target's. Here the
// name is taken away once the dictation is on the clipboard and given back at
// the target's first request.
TEST_F(TextInjectorDesktopTest, AShortcutWhileNoWindowIsNamedActiveStillCountsTheTargetsRead) {
    class ActiveWindowGap final : public QAbstractNativeEventFilter {
    public:
        ActiveWindowGap()
            : connection_(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection())
            , root_(xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root)
            , idMask_(xcb_get_setup(connection_)->resource_id_mask) {
            const char name[] = "_NET_ACTIVE_WINDOW";
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
                connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
            active_ = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
            std::free(reply);
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
        ~ActiveWindowGap() override {
            QCoreApplication::instance()->removeNativeEventFilter(this);
            if (opened_ && !closed_) {
                set(named_);
            }
        }
        ActiveWindowGap(const ActiveWindowGap&) = delete;
        ActiveWindowGap& operator=(const ActiveWindowGap&) = delete;

        // Names no window active until the named one's client asks.
        void open() {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, root_, active_, XCB_ATOM_WINDOW, 0, 1),
                nullptr);
            if (reply != nullptr && xcb_get_property_value_length(reply) >= 4) {
                named_ = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
            }
            std::free(reply);
            set(XCB_NONE);
            opened_ = named_ != XCB_NONE;
        }
        bool opened() const { return opened_; }
        bool closed() const { return closed_; }

    private:
        void set(xcb_window_t window) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, active_, XCB_ATOM_WINDOW, 32, 1,
                                &window);
            xcb_flush(connection_);
        }
        // Ahead of the watch's filter (the one installed last runs first).
        bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
            const auto* event = static_cast<const xcb_generic_event_t*>(message);
            if (opened_ && !closed_ && type == "xcb_generic_event_t" &&
                (event->response_type & ~0x80) == XCB_SELECTION_REQUEST) {
                const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
                if ((request->requestor & ~idMask_) == (named_ & ~idMask_)) {
                    set(named_);
                    closed_ = true;
                }
            }
            return false;
        }

        xcb_connection_t* connection_;
        xcb_window_t root_;
        std::uint32_t idMask_;
        xcb_atom_t active_ = XCB_ATOM_NONE;
        xcb_window_t named_ = XCB_NONE;
        bool opened_ = false;
        bool closed_ = false;
    };

    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("vorher"));
    QProcess receiver;
    startReceiver(receiver, 0);
    ASSERT_FALSE(HasFatalFailure());
    ActiveWindowGap gap;
    const auto connection =
        QObject::connect(clipboard, &QClipboard::changed, &field, [&](QClipboard::Mode mode) {
            if (!gap.opened() && mode == QClipboard::Clipboard &&
                clipboard->text() == QStringLiteral("Hallo Welt ")) {
                gap.open();
            }
        });

    injectAndWait(QStringLiteral("Hallo Welt "), 250);
    QObject::disconnect(connection);

    ASSERT_TRUE(gap.opened()) << "no window was named active at the paste";
    EXPECT_TRUE(gap.closed()) << "the target never asked";
    EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
    expectReceiverPasted(receiver, QStringLiteral("Hallo Welt "));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(clipboard->text(), QStringLiteral("vorher"));
    receiver.kill();
    receiver.waitForFinished(5000);
}

// Inside a compositor that offers its clipboard to programs without the focus
// (scripts/with-wayland sway or kde): the clipboard of an X11 program never
// reaches a focused native Wayland window there, so the paste goes through the
// compositor's clipboard, and the user's clipboard (another program's) is there
// again afterwards. The keys go out through the virtual keyboard where the
// compositor offers one (sway), else through the desktop's RemoteDesktop
// portal (KDE opens its keyboard session without asking).
class WaylandClipboardPasteTest : public TextInjectorDesktopTest {
protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet("WF_WAYLAND_DESKTOP")) {
            GTEST_SKIP() << "needs a Wayland compositor: scripts/with-wayland <sway|kde>";
        }
        startsTarget = false; // the native windows are each test's own
        TextInjectorDesktopTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        test::openCompositorPasteKeystroke(keystroke);
        ASSERT_FALSE(HasFatalFailure());
        startInjector();
    }

    // An injector with a connection of its own to the compositor's
    // clipboard, as the application makes one at its start.
    void startInjector() {
        auto clipboard = makeWaylandClipboard([] { return sessionFocus().process; });
        ASSERT_TRUE(clipboard) << "the compositor offers no data control";
        // The native windows here are text fields, named so wherever the
        // desktop names none (KWin names its windows only to a script).
        injector = std::make_unique<TextInjector>(
            QApplication::clipboard(), keystroke,
            test::focusNamedBy([] { return std::optional<QString>(QStringLiteral("wortfunk-test")); }));
        injector->setClipboardNotice([this](const QString& notice) { notices.append(notice); });
        injector->useWaylandClipboard(std::move(clipboard));
    }

    void TearDown() override {
        for (QProcess* process : {&receiver, &owner}) {
            process->kill();
            process->waitForFinished(5000);
        }
        TextInjectorDesktopTest::TearDown();
    }

    // Another program's text on the clipboard (through wl-copy, which stays
    // its owner), and the native window the paste goes into, focused; it
    // takes the paste `delayMs` after the shortcut (never when negative).
    void startOwnerAndNativeReceiver(int delayMs = 0) {
        owner.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), ownersText});
        ASSERT_TRUE(owner.waitForStarted(10000)) << "wl-copy is missing";
        ASSERT_TRUE(spinUntil([&] { return waylandClipboardText() == ownersText; }))
            << "wl-copy never took the clipboard";
        startReceiver(receiver, delayMs, QStringLiteral("wayland"));
    }

    // The event loop runs meanwhile: when this program owns Xwayland's
    // clipboard, the compositor's clipboard is read from it.
    static QString waylandClipboardText() {
        QProcess paste;
        paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
        if (!spinUntil([&] { return paste.state() == QProcess::NotRunning; }, 10s) ||
            paste.exitStatus() != QProcess::NormalExit || paste.exitCode() != 0) {
            return QStringLiteral("(no clipboard)");
        }
        return QString::fromUtf8(paste.readAllStandardOutput());
    }

    // Whether Xwayland's clipboard lists its formats. Asked from a thread of
    // its own while the event loop runs: this program may still own that
    // clipboard (an earlier paste put the user's contents back there) and
    // answers on this thread. Asked on this thread, the question went
    // unanswered for its whole limit, and meanwhile KWin, asking this
    // program too, was seen never to hand wl-copy's newer clipboard on to
    // Xwayland.
    static ClipboardReader::Listing::Outcome xwaylandClipboardListing() {
        auto listing = std::async(std::launch::async, [] {
            const auto reader = makeX11ClipboardReader();
            return reader ? reader->formats(5s).outcome : ClipboardReader::Listing::Outcome::noAnswer;
        });
        spinUntil([&] { return listing.wait_for(0s) == std::future_status::ready; });
        return listing.get();
    }

    // The text Xwayland's clipboard offers as UTF8_STRING, asked from a
    // thread of its own as `xwaylandClipboardListing`; "(no clipboard)"
    // where nobody owns it, "(no answer)" where its owner did not answer in
    // time, "(no text)" where it offers none.
    static QString xwaylandClipboardText() {
        auto text = std::async(std::launch::async, [] {
            const auto reader = makeX11ClipboardReader();
            const auto listing = reader ? reader->formats(5s) : ClipboardReader::Listing{};
            if (listing.outcome == ClipboardReader::Listing::Outcome::noOwner) {
                return QStringLiteral("(no clipboard)");
            }
            if (listing.outcome != ClipboardReader::Listing::Outcome::listed) {
                return QStringLiteral("(no answer)");
            }
            if (!listing.names.contains(QStringLiteral("UTF8_STRING"))) {
                return QStringLiteral("(no text)");
            }
            const auto read = reader->read(QStringLiteral("UTF8_STRING"), 5s, 1 << 20);
            return read.outcome == ClipboardReader::Read::Outcome::read ? QString::fromUtf8(read.data)
                                                                        : QStringLiteral("(no answer)");
        });
        spinUntil([&] { return text.wait_for(0s) == std::future_status::ready; }, 15s);
        return text.wait_for(0s) == std::future_status::ready ? text.get() : QStringLiteral("(no answer)");
    }

    const QString ownersText = QStringLiteral("Grüße von anderswo");
    QProcess owner;
    QProcess receiver;
};

// An X11 program owns the clipboard while a native window is the target: the
// text goes through the compositor's clipboard, which the compositor hands
// on to Xwayland's (sway emptied Xwayland's in 8 of 8 such pastes). Afterwards
// the next paste finds what the user had on both sides (the compositor's for
// native windows, Xwayland's for X11 ones), or the user was told; never
// "restored" while either side holds the dictation. The owner answers at
// once, 1.5 s late and never; the same beside an X11 target.
TEST_F(WaylandClipboardPasteTest, AnX11OwnersClipboardComesBackOnBothSidesOrTheUserIsTold) {
    struct Case {
        const char* name;
        std::pair<QString, QString> owner; // the bare owner's variable
        bool answers;
    };
    const Case cases[] = {
        {"at once", {QStringLiteral("WF_SLOW_CLIPBOARD_OWNER"), QStringLiteral("none")}, true},
        {"late", {QStringLiteral("WF_SLOW_CLIPBOARD_OWNER"), QStringLiteral("UTF8_STRING")}, true},
        {"never", {QStringLiteral("WF_HUNG_CLIPBOARD_OWNER"), QStringLiteral("all")}, false},
    };
    int pastes = 0;
    for (const Case& c : cases) {
        for (const char* platform : {"wayland", "xcb"}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(platform);
            notices.clear();
            // A text of its own for each paste: one an earlier paste left is told apart.
            const QString dictation = QStringLiteral("Schöne Grüße %1 ").arg(++pastes);
            QProcess x11Owner;
            startClipboardOwner(x11Owner, {c.owner}, c.answers);
            ASSERT_FALSE(HasFatalFailure());
            startReceiver(receiver, 0, QString::fromLatin1(platform));
            ASSERT_FALSE(HasFatalFailure());
            const QString compositorBefore = waylandClipboardText();
            const QString x11Before = c.answers ? xwaylandClipboardText() : QStringLiteral("(no answer)");
            test::EventLog events;

            injectAndWait(dictation, 250);

            EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
            expectReceiverPasted(receiver, dictation);
            ASSERT_FALSE(HasFatalFailure());
            const QString restore = endRecord(events, QStringLiteral("restore"));
            const QString compositorAfter = waylandClipboardText();
            const QString x11After = xwaylandClipboardText();
            std::printf(
                "[ SIDES    ] owner %s, %s target: before compositor '%s' x11 '%s'; after compositor '%s' "
                "x11 '%s'; restore %s; told %s\n",
                c.name, platform, qPrintable(compositorBefore), qPrintable(x11Before),
                qPrintable(compositorAfter), qPrintable(x11After), qPrintable(restore),
                qPrintable(notices.join(u'|')));
            if (restore == QStringLiteral("done")) {
                EXPECT_EQ(compositorAfter, compositorBefore);
                // An owner that never answers has nothing to compare (sway hands
                // the compositor's clipboard to Xwayland's when an X11 window
                // gets the focus: then that is what both held).
                if (c.answers) {
                    EXPECT_EQ(x11After, x11Before);
                }
                EXPECT_TRUE(notices.isEmpty()) << qPrintable(notices.join(u'|'));
            } else {
                EXPECT_EQ(notices.size(), 1) << "the user is told once: " << qPrintable(notices.join(u'|'));
            }
            if (compositorAfter == dictation || x11After == dictation) {
                EXPECT_TRUE(!notices.isEmpty() && notices.first().startsWith(QStringLiteral(
                                                      "Die Zwischenablage enthält jetzt das Diktat")))
                    << qPrintable(notices.join(u'|'));
            }
            receiver.kill();
            receiver.waitForFinished(5000);
            receiverOutputs[&receiver].clear();
            x11Owner.kill();
            x11Owner.waitForFinished(5000);
        }
    }
}

TEST_F(WaylandClipboardPasteTest, ANativeWindowGetsThePasteAndTheClipboardComesBack) {
    startOwnerAndNativeReceiver();
    ASSERT_FALSE(HasFatalFailure());
    test::EventLog events;

    injectAndWait(QStringLiteral("Schöne Grüße aus Köln "), 250);

    EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
    expectReceiverPasted(receiver, QStringLiteral("Schöne Grüße aus Köln "));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(restoreTrigger(events), QStringLiteral("fetch"));
    EXPECT_EQ(endRecord(events, QStringLiteral("restore")), QStringLiteral("done"));
    EXPECT_EQ(waylandClipboardText(), ownersText);
}

// An owner that offers its text but does not deliver it (stopped) is not
// taken for an empty clipboard: nothing is cleared, the pasted text stays.
TEST_F(WaylandClipboardPasteTest, AnOwnerThatDoesNotDeliverIsUnreadNotEmptied) {
    startOwnerAndNativeReceiver();
    ASSERT_FALSE(HasFatalFailure());
    test::EventLog events;
    ::kill(static_cast<pid_t>(owner.processId()), SIGSTOP);

    injectAndWait(QStringLiteral("Schöne Grüße "), 250);
    ::kill(static_cast<pid_t>(owner.processId()), SIGCONT);

    EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
    expectReceiverPasted(receiver, QStringLiteral("Schöne Grüße "));
    ASSERT_FALSE(HasFatalFailure());
    expectUnreadAndLeftAlone(events);
    EXPECT_EQ(waylandClipboardText(), QStringLiteral("Schöne Grüße "));
}

// An empty clipboard is empty again after the paste. KWin announces no
// selection at all to a connection that starts while the clipboard is empty:
// that is no owner that fails to answer, whose clipboard would have to be
// left alone with the text on it. Needs a session in which nothing was ever
// copied (KWin keeps the clipboard of an X11 program that has ended), so it
// runs on its own.
TEST_F(WaylandClipboardPasteTest, AnEmptyClipboardIsEmptyAgainAfterThePaste) {
    startReceiver(receiver, 0, QStringLiteral("wayland"));
    ASSERT_FALSE(HasFatalFailure());
    test::EventLog events;

    injectAndWait(QStringLiteral("Schöne Grüße "), 250);

    EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
    expectReceiverPasted(receiver, QStringLiteral("Schöne Grüße "));
    ASSERT_FALSE(HasFatalFailure());
    const auto begin = events.withEvent(QStringLiteral("inject.begin"));
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(test::EventLog::meta(begin[0], QStringLiteral("snapshot")), QStringLiteral("empty"));
    EXPECT_EQ(test::EventLog::meta(begin[0], QStringLiteral("snapshotState")), QStringLiteral("complete"));
    EXPECT_EQ(endRecord(events, QStringLiteral("restore")), QStringLiteral("done"));
    EXPECT_EQ(waylandClipboardText(), QStringLiteral("(no clipboard)"));
}

// A native window that never reads the clipboard (no text field) got
// nothing: the paste is not reported as made, and the clipboard comes back.
TEST_F(WaylandClipboardPasteTest, ANativeWindowThatNeverFetchesIsNotPastedAndTheClipboardComesBack) {
    startOwnerAndNativeReceiver(-1);
    ASSERT_FALSE(HasFatalFailure());
    test::EventLog events;

    injectAndWait(QStringLiteral("Schöne Grüße "), 250);

    EXPECT_EQ(outcome, TextInjecting::Outcome::notFetched);
    ASSERT_TRUE(spinUntil([&] { return receiverSaid(receiver, "key").has_value(); }))
        << "the shortcut never reached the receiver";
    EXPECT_EQ(restoreTrigger(events), QStringLiteral("fetch-limit"));
    EXPECT_EQ(waylandClipboardText(), ownersText);
}

// Without the compositor's clipboard the text goes onto the X11 clipboard,
// which these compositors never take as their own for a focused native
// window: Ctrl+V there would paste the other program's text. No shortcut goes
// out, the paste is not reported as made, and no clipboard is changed.
TEST_F(WaylandClipboardPasteTest, AnX11ClipboardNeverReachesAFocusedNativeWindowAndIsNotReportedAsPasted) {
    startOwnerAndNativeReceiver();
    ASSERT_FALSE(HasFatalFailure());
    TextInjector x11Only(QApplication::clipboard(), keystroke);
    test::EventLog events;
    std::optional<TextInjecting::Outcome> x11Outcome;
    x11Only.inject(QStringLiteral("Schöne Grüße "), 250, false, QStringLiteral("wortfunk-test"), {},
                   [&](TextInjecting::Outcome how) { x11Outcome = how; });
    ASSERT_TRUE(spinUntil([&] { return x11Outcome.has_value(); }, 30s));

    EXPECT_EQ(x11Outcome, TextInjecting::Outcome::clipboardRefused);
    EXPECT_EQ(restoreTrigger(events), QStringLiteral("not-taken"));
    letEventsRunFor(300ms);
    EXPECT_FALSE(receiverSaid(receiver, "key").has_value()) << "a shortcut went out";
    EXPECT_EQ(waylandClipboardText(), ownersText);
}

// The compositor moves the focus from this program's window to a native one,
// and the paste follows at once: this program's toolkit still names its own
// window as the active one then (it lets a lost focus go only after a moment,
// and learns of it only from events not yet handled here). The paste must go
// the native window's way, through the compositor's clipboard, and the text
// reach it.
TEST_F(WaylandClipboardPasteTest, APasteRightAfterTheFocusWentToANativeWindowReachesIt) {
    owner.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), ownersText});
    ASSERT_TRUE(owner.waitForStarted(10000)) << "wl-copy is missing";
    ASSERT_TRUE(spinUntil([&] { return waylandClipboardText() == ownersText; }));
    ASSERT_TRUE(spinUntil([&] { return field.isActiveWindow(); })) << "the field lost the focus";
    // From here on no event of this program is handled until the paste runs:
    // the receiver's word comes through its pipe.
    launchReceiver(receiver, 0, QStringLiteral("wayland"));
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         !receiverSaid(receiver, "active") && std::chrono::steady_clock::now() < until;) {
        receiver.waitForReadyRead(100);
    }
    ASSERT_TRUE(receiverSaid(receiver, "active").has_value()) << "the receiving program never got the focus";
    ASSERT_NE(QGuiApplication::focusWindow(), nullptr) << "this program's toolkit let its focus go already";
    test::EventLog events;

    injectAndWait(QStringLiteral("Schöne Grüße aus Köln "), 250);

    EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
    expectReceiverPasted(receiver, QStringLiteral("Schöne Grüße aus Köln "));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(restoreTrigger(events), QStringLiteral("fetch"));
    EXPECT_EQ(waylandClipboardText(), ownersText);
}

// A paste into an X11 window leaves Xwayland's clipboard with this program,
// holding the user's contents put back, and the compositor hands it on to
// native windows. A paste into a native window after it reads the
// compositor's clipboard, which then asks this very program through
// Xwayland: the paste must still get the user's contents and give them back.
TEST_F(WaylandClipboardPasteTest, APasteIntoANativeWindowAfterOneIntoAnX11WindowGivesTheClipboardBack) {
    test::EventLog events;
    owner.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), ownersText});
    ASSERT_TRUE(owner.waitForStarted(10000)) << "wl-copy is missing";
    ASSERT_TRUE(spinUntil([&] { return waylandClipboardText() == ownersText; }));
    ASSERT_TRUE(spinUntil([&] {
        return xwaylandClipboardListing() == ClipboardReader::Listing::Outcome::listed;
    })) << "Xwayland's clipboard never offered wl-copy's text";
    startReceiver(target, 0);
    ASSERT_FALSE(HasFatalFailure());
    showALaterServerTime();
    injectAndWait(QStringLiteral("Hallo "), 250);
    expectReceiverPasted(target, QStringLiteral("Hallo "));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QApplication::clipboard()->ownsClipboard());
    ASSERT_TRUE(spinUntil([&] { return waylandClipboardText() == ownersText; }))
        << "the first paste did not put the other program's text back";
    startReceiver(receiver, 0, QStringLiteral("wayland"));
    ASSERT_FALSE(HasFatalFailure());
    events.clear();

    injectAndWait(QStringLiteral("Schöne Grüße "), 250);

    EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
    expectReceiverPasted(receiver, QStringLiteral("Schöne Grüße "));
    ASSERT_FALSE(HasFatalFailure());
    const auto begin = events.withEvent(QStringLiteral("inject.begin"));
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(test::EventLog::meta(begin[0], QStringLiteral("snapshotState")), QStringLiteral("complete"));
    EXPECT_EQ(endRecord(events, QStringLiteral("restore")), QStringLiteral("done"));
    EXPECT_EQ(waylandClipboardText(), ownersText);
}

// A native terminal, named by the compositor (sway's app_id, KWin's window
// class through its script), gets the text with Ctrl+Shift+V, not Ctrl+V,
// which would type ^V into it.
TEST_F(WaylandClipboardPasteTest, TheDesktopsNativeTerminalGetsTheText) {
    const bool kde = qgetenv("WF_WAYLAND_DESKTOP") == "kde";
    if (kde) {
        ASSERT_TRUE(startKWinActiveWindowTracking()) << "KWin did not take the active-window script";
    }
    owner.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), ownersText});
    ASSERT_TRUE(owner.waitForStarted(10000)) << "wl-copy is missing";
    ASSERT_TRUE(spinUntil([&] { return waylandClipboardText() == ownersText; }));
    test::TempDir dir;
    const QString typed = dir.file(QStringLiteral("typed"));
    QProcess terminal;
    if (kde) {
        startTerminal(terminal, QStringLiteral("konsole"),
                      {QStringLiteral("--separate"), QStringLiteral("--nofork"), QStringLiteral("-e")}, typed,
                      QStringLiteral("wayland"));
    } else {
        startTerminal(terminal, QStringLiteral("foot"), {}, typed);
    }
    ASSERT_FALSE(HasFatalFailure());
    const QString terminalClass = kde ? QStringLiteral("org.kde.konsole") : QStringLiteral("foot");
    ASSERT_TRUE(spinUntil([&] { return focusedClass() == terminalClass && QFile::exists(typed); }, 60s))
        << "the terminal never had the focus; focused: " << focusedClass().value_or("none").toStdString();
    auto clipboard = makeWaylandClipboard([] { return sessionFocus().process; });
    ASSERT_TRUE(clipboard);
    injector = std::make_unique<TextInjector>(QApplication::clipboard(), keystroke,
                                              test::focusNamedBy(&focusedClass));
    injector->useWaylandClipboard(std::move(clipboard));

    injectAndWait(QStringLiteral("echo Grüße "), 250);

    EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
    EXPECT_TRUE(spinUntil([&] { return fileText(typed) == QStringLiteral("echo Grüße "); }, 30s))
        << "the terminal got '" << fileText(typed).toStdString() << "'";
    EXPECT_EQ(waylandClipboardText(), ownersText);
    terminal.kill();
    terminal.waitForFinished(5000);
    if (kde) {
        stopKWinActiveWindowTracking();
    }
}

// A native program that empties the compositor's clipboard leaves Xwayland's
// clipboard with this process, holding what an earlier paste put back: that
// is not what the user has, and a paste into an X11 window afterwards must
// leave the clipboard empty, not bring it back.
TEST_F(WaylandClipboardPasteTest, AClipboardANativeProgramEmptiedStaysEmptyAfterAPasteIntoAnX11Window) {
    owner.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), ownersText});
    ASSERT_TRUE(owner.waitForStarted(10000)) << "wl-copy is missing";
    ASSERT_TRUE(spinUntil([&] { return waylandClipboardText() == ownersText; }));
    // The compositor gives Xwayland's clipboard to a window of its own for
    // wl-copy, which lists the formats once the compositor has them (KWin
    // refuses until then): the user's copy had long reached both sides.
    auto x11Listing = ClipboardReader::Listing::Outcome::noAnswer;
    ASSERT_TRUE(spinUntil([&] {
        x11Listing = xwaylandClipboardListing();
        return x11Listing == ClipboardReader::Listing::Outcome::listed;
    })) << "Xwayland's clipboard never offered wl-copy's text (listing outcome "
        << static_cast<int>(x11Listing) << ", in front: " << focusedClass().value_or("none").toStdString()
        << ")";
    startReceiver(target, 0);
    ASSERT_FALSE(HasFatalFailure());
    showALaterServerTime();
    injectAndWait(QStringLiteral("Hallo "), 250);
    expectReceiverPasted(target, QStringLiteral("Hallo "));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(spinUntil([&] { return waylandClipboardText() == ownersText; }))
        << "the first paste did not put the other program's text back";

    QProcess clear;
    clear.start(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
    ASSERT_TRUE(clear.waitForFinished(10000));
    ASSERT_TRUE(spinUntil([&] { return waylandClipboardText() == QStringLiteral("(no clipboard)"); }));
    clearTarget();
    ASSERT_FALSE(HasFatalFailure());

    injectAndWait(QStringLiteral("Hallo "), 250);

    EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
    expectReceiverPasted(target, QStringLiteral("Hallo "));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(QApplication::clipboard()->text(), QString());
    // The compositor's clipboard follows Xwayland's a moment later (until
    // then it holds what the paste put there): it empties, and nothing comes back.
    QString held;
    ASSERT_TRUE(spinUntil([&] {
        return (held = waylandClipboardText()) == QStringLiteral("(no clipboard)");
    })) << "the clipboard holds '"
        << held.toStdString() << "'";
    EXPECT_FALSE(
        spinUntil([&] { return (held = waylandClipboardText()) != QStringLiteral("(no clipboard)"); }, 2s))
        << "the clipboard holds '" << held.toStdString() << "'";
}

// An empty clipboard is empty again after the paste, to every program, and
// stays so: a desktop that keeps the contents of a clipboard owner that
// gives it up (GNOME's compositor) must not get the pasted text to keep.
TEST_F(TextInjectorDesktopTest, AnEmptyClipboardStaysEmptyAfterThePaste) {
    QApplication::clipboard()->setMimeData(new QMimeData);
    injectAndWait(QStringLiteral("Hallo "), 250);
    expectReceiverPasted(target, QStringLiteral("Hallo "));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
    const auto heldText = [] {
        if (QApplication::clipboard()->ownsClipboard()) {
            return QApplication::clipboard()->text();
        }
        // Another program's: asked from a connection of its own.
        const auto reader = makeX11ClipboardReader();
        if (!reader) {
            return QStringLiteral("(no display)");
        }
        const auto listing = reader->formats(5s);
        if (listing.outcome == ClipboardReader::Listing::Outcome::noOwner) {
            return QString();
        }
        for (const char* format : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
            if (listing.names.contains(QLatin1String(format))) {
                return QString::fromUtf8(reader->read(QLatin1String(format), 5s, 1 << 20).data);
            }
        }
        return QString();
    };
    EXPECT_FALSE(spinUntil([&] { return !heldText().isEmpty(); }, 2s))
        << "the clipboard holds '" << heldText().toStdString() << "'";
}

// xterm binds no key to the clipboard: it pastes the primary selection with
// Shift+Insert. The text goes there, and the selection (another program's or
// this one's) comes back afterwards; the clipboard is left alone.
TEST_F(TextInjectorDesktopTest, AnXtermGetsTheTextThroughThePrimarySelection) {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("Zwischenablage vorher"), QClipboard::Clipboard);
    clipboard->setText(QStringLiteral("Auswahl vorher"), QClipboard::Selection);
    test::TempDir dir;
    const QString typed = dir.file(QStringLiteral("typed"));
    QProcess terminal;
    startTerminal(terminal, QStringLiteral("xterm"), {QStringLiteral("-e")}, typed);
    ASSERT_FALSE(HasFatalFailure());
    const auto xtermFocused = [] {
        const auto front = x11FrontmostApplication();
        return front && front->identifier == QStringLiteral("XTerm");
    };
    ASSERT_TRUE(spinUntil([&] { return xtermFocused() && QFile::exists(typed); }, 60s))
        << "xterm never had the focus";
    ASSERT_TRUE(spinUntil([] { return QGuiApplication::focusWindow() == nullptr; }));
    TextInjector xterm(clipboard, keystroke, test::focusNamedBy([] {
                           const auto front = x11FrontmostApplication();
                           return front ? front->identifier : std::nullopt;
                       }));
    std::optional<TextInjecting::Outcome> how;
    xterm.inject(QStringLiteral("echo hallo "), 250, false, std::nullopt, {},
                 [&](TextInjecting::Outcome ended) { how = ended; });
    ASSERT_TRUE(spinUntil([&] { return how.has_value(); }, 30s));

    EXPECT_EQ(how, TextInjecting::Outcome::pasted);
    EXPECT_TRUE(spinUntil([&] { return fileText(typed) == QStringLiteral("echo hallo "); }, 30s))
        << "xterm got '" << fileText(typed).toStdString() << "'";
    EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("Auswahl vorher"));
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), QStringLiteral("Zwischenablage vorher"));
    terminal.kill();
    terminal.waitForFinished(5000);
}

// Another program reading the clipboard right after the shortcut is not the
// target fetching it: a clipboard manager, which reads every new clipboard,
// or the window manager fetching for itself (GNOME's compositor keeps a copy
// of every new clipboard). A target that never reads is not pasted, and one
// that reads late still gets the text, not the clipboard as it was before.
TEST_F(TextInjectorDesktopTest, AnotherProgramReadingTheClipboardIsNoFetchByTheTarget) {
    struct Case {
        int targetDelayMs;  // when the target reads after the shortcut; never when negative
        bool windowManager; // the other program is the window manager
        TextInjecting::Outcome outcome;
        const char* trigger;
    };
    const Case cases[] = {
        {-1, false, TextInjecting::Outcome::notFetched, "fetch-limit"},
        {800, false, TextInjecting::Outcome::pasted, "fetch"},
        {800, true, TextInjecting::Outcome::pasted, "fetch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.targetDelayMs << (c.windowManager ? " window manager" : ""));
        QApplication::clipboard()->setText(QStringLiteral("vorher"));
        QProcess receiver;
        receiverOutputs.erase(&receiver); // the last case's receiver may have had its address
        startReceiver(receiver, c.targetDelayMs);
        ASSERT_FALSE(HasFatalFailure());
        QProcess reader;
        reader.setProcessChannelMode(QProcess::SeparateChannels);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(c.windowManager ? QStringLiteral("WF_FETCHING_WINDOW_MANAGER")
                                   : QStringLiteral("WF_CLIPBOARD_READER"),
                   QStringLiteral("1"));
        reader.setProcessEnvironment(env);
        reader.start(QApplication::applicationFilePath(), {});
        QByteArray readerSaid;
        const auto readerLine = [&](const char* word) {
            readerSaid += reader.readAllStandardOutput();
            return readerSaid.contains(QByteArray(word) + '\n');
        };
        ASSERT_TRUE(spinUntil([&] { return readerLine("ready"); })) << "the reader did not come up";
        test::EventLog events;
        bool done = false;
        bool pasted = false;
        startInject(done, pasted);
        ASSERT_TRUE(spinUntil([&] { return receiverSaid(receiver, "key").has_value(); }));
        reader.write("fetch\n");
        ASSERT_TRUE(spinUntil([&] { return readerLine("fetched"); })) << readerSaid.constData();
        ASSERT_TRUE(spinUntil([&] { return done; }, 20s));

        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(pasted, c.outcome == TextInjecting::Outcome::pasted);
        if (c.targetDelayMs >= 0) {
            expectReceiverPasted(receiver, QStringLiteral("Hallo Welt "));
        }
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
        EXPECT_EQ(restoreTrigger(events), QString::fromLatin1(c.trigger));
        reader.waitForFinished(5000);
        receiver.kill();
        receiver.waitForFinished(5000);
    }
}

TEST_F(TextInjectorDesktopTest, ATargetThatNeverFetchesIsNotPastedAndGetsTheOldClipboardBackAfterTheLimit) {
    QApplication::clipboard()->setText(QStringLiteral("vorher"));
    QProcess receiver;
    startReceiver(receiver, -1);
    ASSERT_FALSE(HasFatalFailure());
    test::LogCapture log;
    test::EventLog events;

    const auto start = std::chrono::steady_clock::now();
    bool pasted = false;
    injectAndWait(QStringLiteral("Hallo Welt "), 250, [&](auto) { pasted = true; });

    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(TextInjector::fetchWaitLimitMs));
    EXPECT_EQ(outcome, TextInjecting::Outcome::notFetched);
    EXPECT_FALSE(pasted) << "the paste instant is only for a text the target fetched";
    ASSERT_TRUE(spinUntil([&] { return receiverSaid(receiver, "key").has_value(); }))
        << "the shortcut never reached the receiver";
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
    EXPECT_TRUE(logged(log, QStringLiteral("paste target did not fetch the clipboard within %1 ms")
                                .arg(TextInjector::fetchWaitLimitMs)));
    EXPECT_TRUE(logged(log, QStringLiteral("inject end, restored")));
    EXPECT_EQ(restoreTrigger(events), QStringLiteral("fetch-limit"));
    receiver.kill();
    receiver.waitForFinished(5000);
}

// No fetch of our text can come once another program owns the clipboard: the
// wait ends there, the newer contents stay, and the paste does not count as
// made (what the target pastes now is the other program's).
TEST_F(TextInjectorDesktopTest, AnotherProgramTakingTheClipboardEndsTheWaitForTheFetch) {
    QApplication::clipboard()->setText(QStringLiteral("vorher"));
    QProcess receiver;
    startReceiver(receiver, -1);
    ASSERT_FALSE(HasFatalFailure());
    test::LogCapture log;
    test::EventLog events;
    QProcess writer;
    startWaitingWriter(writer, QStringLiteral("von anderswo"), false);
    ASSERT_FALSE(HasFatalFailure());
    bool done = false;
    bool pasted = false;
    startInject(done, pasted);
    ASSERT_TRUE(spinUntil([&] { return receiverSaid(receiver, "key").has_value(); }))
        << "the shortcut never reached the receiver";
    ASSERT_FALSE(done);
    takeNow(writer, false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(spinUntil([&] { return done; }));

    EXPECT_EQ(outcome, TextInjecting::Outcome::clipboardTaken);
    EXPECT_FALSE(pasted);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("von anderswo"));
    EXPECT_TRUE(logged(log, QStringLiteral("restore skipped: foreign writer")));
    EXPECT_FALSE(logged(log, QStringLiteral("paste target did not fetch the clipboard")));
    EXPECT_EQ(restoreTrigger(events), QStringLiteral("clipboard-lost"));
    writer.kill();
    writer.waitForFinished(5000);
    receiver.kill();
    receiver.waitForFinished(5000);
}

// How late the slow owner answers its one late request: as late as a busy
// desktop was seen to answer, within the snapshot's budget.
constexpr int kSlowOwnerDelayMs = 1500;

// The image the slow owner offers: the bytes come back as they were.
const QByteArray& slowOwnersImage() {
    static const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("Bild von anderswo");
    return png;
}

// Twenty formats of which the owner answers none (not even with a refusal).
const char* const kHungOwnerFormats[] = {
    "text/plain;charset=utf-8",
    "UTF8_STRING",
    "text/plain",
    "STRING",
    "TEXT",
    "text/html",
    "text/uri-list",
    "image/png",
    "image/jpeg",
    "image/bmp",
    "application/x-probe-1",
    "application/x-probe-2",
    "application/x-probe-3",
    "application/x-probe-4",
    "application/x-probe-5",
    "application/x-probe-6",
    "application/x-probe-7",
    "application/x-probe-8",
    "application/x-probe-9",
    "application/x-probe-10",
};

// The requests for data (not for the list of formats) among the complete
// lines a bare owner has written so far.
QList<QByteArray> dataRequests(const QByteArray& output) {
    QList<QByteArray> lines = output.split('\n');
    lines.removeLast(); // what follows the last line break is not a whole line yet
    QList<QByteArray> requests;
    for (const QByteArray& line : lines) {
        if (line.startsWith("request ") && line != "request TARGETS") {
            requests.append(line.mid(8));
        }
    }
    return requests;
}

// A program that owns the clipboard and stops answering: the paste goes
// ahead after one wait within the snapshot's limit, not one per format, and
// what the owner held (unreadable to anyone now) is not replaced by an empty
// clipboard.
TEST_F(TextInjectorDesktopTest, AHungClipboardOwnerCostsOneBoundedWaitAndIsNotClearedAfter) {
    struct Case {
        const char* hang;     // what the owner never answers
        const char* snapshot; // the log line that tells
    };
    const Case cases[] = {
        {"data", "clipboard snapshot left out 20 of 21 formats: text/plain;charset=utf-8 (no answer within "},
        {"all", "clipboard snapshot: the owner did not list its formats within "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hang);
        clearTarget();
        notices.clear();
        QProcess owner;
        // An owner that does not even list its formats cannot be settled first.
        startClipboardOwner(owner, {{QStringLiteral("WF_HUNG_CLIPBOARD_OWNER"), QString::fromLatin1(c.hang)}},
                            std::strcmp(c.hang, "data") == 0);
        ASSERT_FALSE(HasFatalFailure());
        test::LogCapture log;
        test::EventLog events;

        injectAndWait(QStringLiteral("trotzdem "), 250);

        EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
        expectReceiverPasted(target, QStringLiteral("trotzdem "));
        ASSERT_FALSE(HasFatalFailure());
        QString snapshotLine;
        for (const auto& line : log.lines()) {
            if (line.message.startsWith(QStringLiteral("clipboard snapshot"))) {
                snapshotLine = line.message;
            }
        }
        EXPECT_TRUE(snapshotLine.startsWith(QString::fromLatin1(c.snapshot))) << qPrintable(snapshotLine);
        if (std::strcmp(c.hang, "data") == 0) {
            for (const char* format : kHungOwnerFormats) {
                EXPECT_TRUE(snapshotLine.contains(QString::fromLatin1(format))) << format;
            }
            EXPECT_FALSE(snapshotLine.contains(QStringLiteral("TARGETS")));
            // The one wait the snapshot spent was its limit, or what was left of it.
            const qsizetype at = snapshotLine.indexOf(QStringLiteral("(no answer within "));
            ASSERT_GE(at, 0);
            EXPECT_LE(snapshotLine.mid(at + 18).section(u' ', 0, 0).toInt(), TextInjector::snapshotBudgetMs);
            // A time-out per format would show as a request per format.
            QByteArray ownerSaid;
            ASSERT_TRUE(spinUntil([&] {
                ownerSaid += owner.readAllStandardOutput();
                return !dataRequests(ownerSaid).isEmpty();
            }));
            EXPECT_EQ(dataRequests(ownerSaid), QList<QByteArray>{"text/plain;charset=utf-8"})
                << "a format the owner did not answer must end the snapshot";
        }
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("trotzdem "))
            << "the clipboard was emptied";
        EXPECT_TRUE(logged(log, QStringLiteral("restore skipped: the previous clipboard could not be read")));
        expectUnreadAndLeftAlone(events);
        EXPECT_EQ(notices, QStringList{TextInjector::unreadClipboardNotice()}) << "the user is told once";
        owner.kill();
        owner.waitForFinished(5000);
    }
}

// An owner that lists formats but hands out none of them: the clipboard was
// not empty, so the restore must not empty it. The owner answered: the user
// is told the contents could not be kept, not that the owner was too slow.
TEST_F(TextInjectorDesktopTest, AnOwnerThatRefusesEveryFormatIsNotClearedAfterThePaste) {
    QProcess owner;
    startClipboardOwner(owner, {{QStringLiteral("WF_HUNG_CLIPBOARD_OWNER"), QStringLiteral("refuse")}});
    ASSERT_FALSE(HasFatalFailure());
    test::EventLog events;

    injectAndWait(QStringLiteral("trotzdem "), 250);

    EXPECT_EQ(outcome, TextInjecting::Outcome::pasted);
    expectReceiverPasted(target, QStringLiteral("trotzdem "));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("trotzdem ")) << "the clipboard was emptied";
    EXPECT_EQ(notices, QStringList{TextInjector::unkeptClipboardNotice()});
    expectUnreadAndLeftAlone(events);
    owner.kill();
    owner.waitForFinished(5000);
}

// An owner that answers the list of its formats only after a snapshot gave
// up on it: the late answer reaches the reader before the next snapshot asks,
// and is never taken for the answer to that one. Taken, it named a property
// the next request had deleted: the clipboard seemed to list nothing, and a
// restore of that emptied it.
TEST_F(TextInjectorDesktopTest, AnOwnersLateAnswerIsNeverTakenForTheNextSnapshots) {
    using Outcome = ClipboardReader::Listing::Outcome;
    QProcess owner;
    startClipboardOwner(owner, {{QStringLiteral("WF_SLOW_CLIPBOARD_OWNER"), QStringLiteral("TARGETS")}},
                        false);
    ASSERT_FALSE(HasFatalFailure());
    const auto reader = makeX11ClipboardReader();
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->formats(ClipboardReader::Milliseconds{kSlowOwnerDelayMs / 3}).outcome,
              Outcome::noAnswer);
    // The late answer comes meanwhile; the owner answers the next request as late.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSlowOwnerDelayMs * 3 / 2));

    const auto listing = reader->formats(30s);

    EXPECT_EQ(listing.outcome, Outcome::listed);
    EXPECT_TRUE(listing.names.contains(QStringLiteral("UTF8_STRING")))
        << qPrintable(listing.names.join(u','));
    owner.kill();
    owner.waitForFinished(5000);
}

// An owner on a busy machine answers late, far beyond a single round trip:
// its contents (text, HTML and an image) are still read in full and come back
// after the paste, and the user is told nothing.
TEST_F(TextInjectorDesktopTest, ASlowClipboardOwnerGetsItsContentsBack) {
    for (const char* late : {"TARGETS", "UTF8_STRING", "image/png"}) {
        SCOPED_TRACE(late);
        clearTarget();
        notices.clear();
        QProcess owner;
        startClipboardOwner(owner, {{QStringLiteral("WF_SLOW_CLIPBOARD_OWNER"), QString::fromLatin1(late)}});
        ASSERT_FALSE(HasFatalFailure());
        test::EventLog events;

        injectAndWait(QStringLiteral("Hallo "), 250);

        expectPastedAndRestored(QStringLiteral("Grüße, spät"), QStringLiteral("<b>Grüße</b>, spät"));
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(QApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")),
                  slowOwnersImage());
        EXPECT_TRUE(notices.isEmpty()) << qPrintable(notices.join(u'|'));
        const auto begin = events.withEvent(QStringLiteral("inject.begin"));
        ASSERT_EQ(begin.size(), 1u);
        EXPECT_EQ(test::EventLog::meta(begin[0], QStringLiteral("snapshotState")),
                  QStringLiteral("complete"));
        EXPECT_GE(test::EventLog::meta(begin[0], QStringLiteral("snapshotMs")).toInt(), kSlowOwnerDelayMs);
        owner.kill();
        owner.waitForFinished(5000);
    }
}

// A window nothing names (no window class, no target named when the
// dictation started) may be a terminal, where Ctrl+V types a control
// character, or one that pastes only the primary selection, as xterm does.
// Both selections get the text and Shift+Insert goes out, which fields of
// either kind paste with; both selections come back afterwards.
// A name from when the dictation began does not count once something that
// names windows names none at the moment of the paste: the focus may have
// gone to a terminal since.
TEST_F(TextInjectorDesktopTest, AWindowNothingNamesGetsTheTextThroughShiftInsertFromEitherSelection) {
    QClipboard* clipboard = QApplication::clipboard();
    struct Case {
        const char* name;
        bool readsPrimary;
        std::optional<QString> namedAtThePress;
    };
    const Case cases[] = {
        {"pastes the clipboard", false, std::nullopt},
        {"pastes the primary selection", true, std::nullopt},
        {"named at the press, nothing names it at the paste", true, QStringLiteral("wortfunk-test")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard->setText(QStringLiteral("Zwischenablage vorher"), QClipboard::Clipboard);
        clipboard->setText(QStringLiteral("Auswahl vorher"), QClipboard::Selection);
        QProcess receiver;
        startReceiver(receiver, 0, {}, c.readsPrimary);
        ASSERT_FALSE(HasFatalFailure());
        test::EventLog events;
        const SelectionRequests requests;
        // Nothing names the focused window.
        TextInjector unnamed(clipboard, keystroke,
                             test::focusNamedBy([] { return std::optional<QString>(); }));
        std::optional<TextInjecting::Outcome> how;
        unnamed.inject(QStringLiteral("Hallo Welt "), 250, false, c.namedAtThePress, {},
                       [&](TextInjecting::Outcome ended) { how = ended; });
        ASSERT_TRUE(spinUntil([&] { return how.has_value(); }, 30s));

        EXPECT_EQ(how, TextInjecting::Outcome::pasted)
            << "the receiver said: " << receiverOutput(receiver)
            << "; requests for this program's selections: " << requests.said();
        expectReceiverPasted(receiver, QStringLiteral("Hallo Welt "));
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(receiverSaid(receiver, "key"), QByteArray("shift-insert"));
        const auto begin = events.withEvent(QStringLiteral("inject.begin"));
        ASSERT_EQ(begin.size(), 1u);
        EXPECT_EQ(test::EventLog::meta(begin[0], QStringLiteral("target")), QStringLiteral("unknown"));
        EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("Auswahl vorher"));
        EXPECT_EQ(clipboard->text(QClipboard::Clipboard), QStringLiteral("Zwischenablage vorher"));
        receiver.kill();
        receiver.waitForFinished(5000);
    }
}

// The user selects text somewhere (or a field selects its text on getting the
// focus back) after the text went to both selections of a window nothing
// names, before the shortcut: Shift+Insert there could paste that selection.
// No shortcut goes out, the newer selection stays, and the clipboard, still
// this program's, gets the user's contents back.
TEST_F(TextInjectorDesktopTest, ASelectionMadeBeforeThePasteIntoAWindowNothingNamesKeepsTheClipboard) {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("Zwischenablage vorher"), QClipboard::Clipboard);
    clipboard->setText(QStringLiteral("Auswahl vorher"), QClipboard::Selection);
    QProcess selector;
    startWaitingWriter(selector, QStringLiteral("markiert"), true);
    ASSERT_FALSE(HasFatalFailure());
    test::LogCapture log;
    test::EventLog events;
    bool taken = false;
    // Right after the injector has put its text into both selections.
    const auto connection =
        QObject::connect(clipboard, &QClipboard::changed, &field, [&](QClipboard::Mode mode) {
            if (taken || mode != QClipboard::Clipboard ||
                clipboard->text() != QStringLiteral("Hallo Welt ")) {
                return;
            }
            taken = true;
            takeNow(selector, true);
        });
    TextInjector unnamed(clipboard, keystroke, test::focusNamedBy([] { return std::optional<QString>(); }));
    unnamed.setClipboardNotice([this](const QString& notice) { notices.append(notice); });
    std::optional<TextInjecting::Outcome> how;
    unnamed.inject(QStringLiteral("Hallo Welt "), 250, false, std::nullopt, {},
                   [&](TextInjecting::Outcome ended) { how = ended; });
    ASSERT_TRUE(spinUntil([&] { return how.has_value(); }, 30s));
    QObject::disconnect(connection);
    ASSERT_TRUE(taken);

    EXPECT_EQ(how, TextInjecting::Outcome::targetUnnamed);
    letEventsRunFor(300ms);
    EXPECT_FALSE(receiverSaid(target, "key").has_value()) << "a shortcut went out";
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), QStringLiteral("Zwischenablage vorher"));
    EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("markiert"))
        << "the newer selection stays";
    EXPECT_TRUE(notices.isEmpty()) << qPrintable(notices.join(u'|'));
    EXPECT_FALSE(logged(log, QStringLiteral("clipboard taken")));
    EXPECT_EQ(endRecord(events, QStringLiteral("restore")), QStringLiteral("done"));
    selector.kill();
    selector.waitForFinished(5000);
    showALaterServerTime();
}

// A window nothing names gets the text in both selections, each saved before
// within the whole budget: a hung owner of the one leaves the other its time.
// What could not be read keeps the text, and the user is told which it was.
TEST_F(TextInjectorDesktopTest, AHungOwnerOfOneSelectionLeavesTheOtherItsTimeAndTheUserIsTold) {
    QClipboard* clipboard = QApplication::clipboard();
    struct Case {
        const char* name;
        bool hungPrimary;
        QString clipboardAfter;
        QString selectionAfter;
        QString notice;
    };
    const Case cases[] = {
        {"the clipboard's owner hangs", false, QStringLiteral("trotzdem "), QStringLiteral("markiert"),
         TextInjector::unreadClipboardNotice()},
        {"the primary selection's owner hangs", true, QStringLiteral("Zwischenablage vorher"),
         QStringLiteral("trotzdem "), TextInjector::unreadSelectionNotice()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearTarget();
        notices.clear();
        QProcess hung;
        QProcess selector;
        if (c.hungPrimary) {
            clipboard->setText(QStringLiteral("Zwischenablage vorher"), QClipboard::Clipboard);
            hung.setProcessChannelMode(QProcess::SeparateChannels);
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("WF_HUNG_CLIPBOARD_OWNER"), QStringLiteral("all"));
            env.insert(QStringLiteral("WF_BARE_OWNER_PRIMARY"), QStringLiteral("1"));
            hung.setProcessEnvironment(env);
            hung.start(QApplication::applicationFilePath(), {});
            ASSERT_TRUE(hung.waitForReadyRead(10000)) << "the other program did not come up";
            ASSERT_TRUE(spinUntil([] { return !QApplication::clipboard()->ownsSelection(); }));
            showALaterServerTime();
        } else {
            startWaitingWriter(selector, QStringLiteral("markiert"), true);
            ASSERT_FALSE(HasFatalFailure());
            takeNow(selector, true);
            ASSERT_FALSE(HasFatalFailure());
            startClipboardOwner(hung, {{QStringLiteral("WF_HUNG_CLIPBOARD_OWNER"), QStringLiteral("all")}},
                                false);
        }
        ASSERT_FALSE(HasFatalFailure());
        TextInjector unnamed(clipboard, keystroke,
                             test::focusNamedBy([] { return std::optional<QString>(); }));
        unnamed.setClipboardNotice([this](const QString& notice) { notices.append(notice); });
        std::optional<TextInjecting::Outcome> how;
        unnamed.inject(QStringLiteral("trotzdem "), 250, false, std::nullopt, {},
                       [&](TextInjecting::Outcome ended) { how = ended; });
        ASSERT_TRUE(spinUntil([&] { return how.has_value(); }, 30s));

        EXPECT_EQ(how, TextInjecting::Outcome::pasted);
        expectReceiverPasted(target, QStringLiteral("trotzdem "));
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(clipboard->text(QClipboard::Clipboard), c.clipboardAfter);
        EXPECT_EQ(clipboard->text(QClipboard::Selection), c.selectionAfter);
        EXPECT_EQ(notices, QStringList{c.notice}) << "the user is told once";
        for (QProcess* process : {&hung, &selector}) {
            process->kill();
            process->waitForFinished(5000);
        }
        showALaterServerTime();
    }
}

// A window of this program has the focus when the paste is due: the shortcut
// would reach this program's own list or buttons. None goes out, the
// clipboard is not touched, and the delivery step is told (it shows the text
// in the result sheet).
class OwnWindowPasteTest : public TextInjectorDesktopTest {
protected:
    void SetUp() override {
        startsTarget = false;
        TextInjectorDesktopTest::SetUp();
    }
};

TEST_F(OwnWindowPasteTest, AWindowOfThisProgramIsNeverPastedInto) {
    QApplication::clipboard()->setText(QStringLiteral("vorher"));
    test::LogCapture log;
    test::EventLog events;
    bool pasted = false;

    injectAndWait(QStringLiteral("Hallo "), 250, [&](auto) { pasted = true; });

    EXPECT_EQ(outcome, TextInjecting::Outcome::ownWindowFocused);
    EXPECT_FALSE(pasted);
    letEventsRunFor(300ms);
    EXPECT_EQ(field.text(), QString()) << "a shortcut reached this program's window";
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
    const auto skipped = events.withEvent(QStringLiteral("inject.skipped"));
    if (skipped.empty()) {
        // Xwayland on KDE may name the field's window focused a moment after
        // the toolkit did: the check right before the shortcut holds it back.
        EXPECT_TRUE(
            logged(log, QStringLiteral("paste not sent: a window of this application has the focus")));
        return;
    }
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(test::EventLog::meta(skipped[0], QStringLiteral("reason")), QStringLiteral("own-window"));
}

TEST_F(TextInjectorDesktopTest, AnotherProgramTakingTheClipboardBeforeThePasteIsNeverPasted) {
    QApplication::clipboard()->setText(QStringLiteral("vorher"));
    test::LogCapture log;
    test::EventLog events;
    QProcess writer;
    bool taken = false;
    // Right after the injector has put its text on the clipboard (before its
    // pre-paste wait begins), another program takes the clipboard.
    const auto connection = QObject::connect(QApplication::clipboard(), &QClipboard::changed, &field, [&] {
        if (taken || QApplication::clipboard()->text() != QStringLiteral("Hallo Welt ")) {
            return;
        }
        taken = true;
        startClipboardOwner(writer,
                            {{QStringLiteral("WF_CLIPBOARD_WRITER"), QStringLiteral("von anderswo")}});
    });
    bool pasted = false;
    injectAndWait(QStringLiteral("Hallo Welt "), 250, [&](auto) { pasted = true; });
    QObject::disconnect(connection);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(pasted);
    EXPECT_EQ(outcome, TextInjecting::Outcome::clipboardTaken);
    // Give a stray key press time to arrive: none reaches the target.
    letEventsRunFor(300ms);
    EXPECT_FALSE(receiverSaid(target, "key").has_value());
    EXPECT_EQ(targetText(), QString());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("von anderswo")) << "the newer content stays";
    EXPECT_TRUE(logged(log, QStringLiteral("paste skipped: clipboard taken before the paste")));
    const auto skipped = events.withEvent(QStringLiteral("inject.skipped"));
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(test::EventLog::meta(skipped[0], QStringLiteral("reason")), QStringLiteral("clipboard-taken"));
    EXPECT_TRUE(events.withEvent(QStringLiteral("inject.end")).empty());
    writer.kill();
    writer.waitForFinished(5000);
}

// A route that must open before it sends, as a desktop session does: it is
// `opening` from the first `prepare` until `settleAfter` has passed, then
// `settled`; a post goes out through `keys` only when it `sends`.
class SessionKeystroke final : public PasteKeystroke {
public:
    SessionKeystroke(std::shared_ptr<PasteKeystroke> keys, std::chrono::milliseconds settleAfter,
                     PasteKeystrokeState settled, bool sends, std::chrono::milliseconds openingLimit = 3s)
        : keys_(std::move(keys))
        , settleAfter_(settleAfter)
        , settled_(settled)
        , sends_(sends)
        , openingLimit_(openingLimit) {}

    QString backendName() const override { return QStringLiteral("session"); }
    std::chrono::milliseconds openingLimit() const override { return openingLimit_; }
    QString openingNotice() const override { return QStringLiteral("Bitte im Dialog erlauben"); }
    void prepare() override {
        if (!preparedAt_) {
            preparedAt_ = std::chrono::steady_clock::now();
        }
    }
    PasteKeystrokeState state() const override {
        if (!preparedAt_) {
            return PasteKeystrokeState::closed;
        }
        return std::chrono::steady_clock::now() - *preparedAt_ < settleAfter_ ? PasteKeystrokeState::opening
                                                                              : settled_;
    }
    bool post(PasteShortcut shortcut) override {
        ++posts;
        return sends_ && keys_->post(shortcut);
    }

    int posts = 0;

private:
    std::shared_ptr<PasteKeystroke> keys_;
    std::chrono::milliseconds settleAfter_;
    PasteKeystrokeState settled_;
    bool sends_;
    std::chrono::milliseconds openingLimit_;
    std::optional<std::chrono::steady_clock::time_point> preparedAt_;
};

TEST_F(TextInjectorDesktopTest, AShortcutThatWasNotSentIsReportedAndTheClipboardComesBackAtOnce) {
    using Outcome = TextInjecting::Outcome;
    struct Case {
        const char* name;
        std::chrono::milliseconds settleAfter;
        PasteKeystrokeState settled;
        bool sends;
        Outcome expected;
        int posts;
        std::chrono::milliseconds openingLimit = 3s;
    };
    const Case cases[] = {
        {"the session opens within the wait", 400ms, PasteKeystrokeState::ready, true, Outcome::pasted, 1},
        {"the desktop refuses the session", 400ms, PasteKeystrokeState::closed, true,
         Outcome::keystrokeNotAllowed, 0},
        {"the user says no", 400ms, PasteKeystrokeState::declined, true, Outcome::keystrokeDeclined, 0},
        {"the session is not open in time", 60s, PasteKeystrokeState::ready, true,
         Outcome::keystrokeNotAllowed, 0},
        {"the user answers late, within the route's own limit", 4s, PasteKeystrokeState::ready, true,
         Outcome::pasted, 1, 20s},
        {"the keys do not go out", 0ms, PasteKeystrokeState::ready, false, Outcome::keystrokeFailed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::clipboard()->setText(QStringLiteral("vorher"));
        clearTarget();
        test::EventLog events;
        auto session =
            std::make_shared<SessionKeystroke>(keystroke, c.settleAfter, c.settled, c.sends, c.openingLimit);
        TextInjector sessionInjector(QApplication::clipboard(), session);
        QStringList notices;
        sessionInjector.setOpeningNotice([&](const QString& notice) { notices.append(notice); });
        bool done = false;
        bool pasted = false;
        sessionInjector.inject(
            QStringLiteral("Grüße "), 250, false, QStringLiteral("wortfunk-test"),
            [&](auto) { pasted = true; },
            [&](TextInjecting::Outcome how) {
                outcome = how;
                done = true;
            });
        ASSERT_TRUE(spinUntil([&] { return done; }, 30s));
        EXPECT_EQ(outcome, c.expected);
        EXPECT_EQ(session->posts, c.posts);
        // Said while the route opens, taken back once it settled.
        const QStringList saidAndTakenBack{QStringLiteral("Bitte im Dialog erlauben"), QString()};
        EXPECT_EQ(notices, c.settleAfter > 0ms ? saidAndTakenBack : QStringList());
        EXPECT_EQ(pasted, c.expected == Outcome::pasted) << "the paste instant is only for a sent shortcut";
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
        const auto end = events.withEvent(QStringLiteral("inject.end"));
        ASSERT_EQ(end.size(), 1u);
        EXPECT_EQ(test::EventLog::meta(end[0], QStringLiteral("restore")), QStringLiteral("done"));
        if (c.expected == Outcome::pasted) {
            EXPECT_TRUE(spinUntil([&] { return targetText() == QStringLiteral("Grüße "); }))
                << "the target holds '" << targetText().toStdString() << "'";
        } else {
            EXPECT_EQ(test::EventLog::meta(end[0], QStringLiteral("trigger")), QStringLiteral("not-sent"));
            EXPECT_EQ(targetText(), QString());
        }
    }
}

// A route that reports its shortcut sent and sends nothing: the target never fetches.
class SilentKeystroke final : public PasteKeystroke {
public:
    QString backendName() const override { return QStringLiteral("silent"); }
    bool post(PasteShortcut) override {
        ++posts;
        return true;
    }
    int posts = 0;
};

// Must stay the last test (its suite the last one defined): the shutdown flag
// is process-wide and final. One paste waits before its shortcut, another
// (through the primary selection, as for xterm) for its target to fetch the
// text: the first puts the clipboard back, the second leaves its text where
// the target may still fetch it, and neither counts as pasted.
class TextInjectorShutdownTest : public TextInjectorDesktopTest {};

TEST_F(TextInjectorShutdownTest, ShutdownStopsPendingPaste) {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("Auswahl vorher"), QClipboard::Selection);
    auto silent = std::make_shared<SilentKeystroke>();
    TextInjector fetching(clipboard, silent,
                          test::focusNamedBy([] { return std::optional<QString>(QStringLiteral("XTerm")); }));
    std::optional<TextInjecting::Outcome> fetchingOutcome;
    bool fetchingPasted = false;
    fetching.inject(
        QStringLiteral("wartet "), 250, false, std::nullopt, [&](auto) { fetchingPasted = true; },
        [&](TextInjecting::Outcome how) { fetchingOutcome = how; });
    ASSERT_TRUE(spinUntil([&] { return silent->posts > 0; })) << "the shortcut was never due";
    ASSERT_FALSE(fetchingOutcome.has_value()) << "the wait for the fetch ended early";

    clipboard->setText(QStringLiteral("vorher"));
    test::LogCapture log;
    bool done = false;
    bool pasted = false;
    injector->inject(
        QStringLiteral("nie"), 250, false, std::nullopt, [&](auto) { pasted = true; },
        [&](TextInjecting::Outcome how) {
            outcome = how;
            done = true;
        });
    // The paste has started: our text is on the clipboard, the key press is pending.
    ASSERT_TRUE(spinUntil([] { return QApplication::clipboard()->text() == QStringLiteral("nie"); }));
    TextInjector::beginShutdown();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_FALSE(pasted);
    EXPECT_EQ(outcome, TextInjecting::Outcome::notPasted);
    EXPECT_TRUE(logged(log, QStringLiteral("inject aborted before paste: shutdown")));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
    ASSERT_TRUE(spinUntil([&] { return fetchingOutcome.has_value(); }));
    EXPECT_EQ(fetchingOutcome, TextInjecting::Outcome::notFetched);
    EXPECT_FALSE(fetchingPasted);
    EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("wartet ")) << "the text was taken away";

    done = false;
    injector->inject(QStringLiteral("später"), 250, false, std::nullopt, {},
                     [&](TextInjecting::Outcome) { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_TRUE(logged(log, QStringLiteral("inject skipped: shutdown in progress")));
    letEventsRunFor(200ms);
    EXPECT_EQ(targetText(), QString());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
}

} // namespace

// The other program of the hung- and slow-owner tests, speaking the
// selection protocol itself so it can be late or silent on purpose: takes the
// clipboard (WF_BARE_OWNER_PRIMARY: the primary selection), reports every request as "request <target>", and
// answers
//   WF_HUNG_CLIPBOARD_OWNER=data  the list of twenty formats, never any data;
//   WF_HUNG_CLIPBOARD_OWNER=all   nothing at all;
//   WF_HUNG_CLIPBOARD_OWNER=refuse  the list, and a refusal for every format;
//   WF_SLOW_CLIPBOARD_OWNER=<target>  everything, that one request after
//                                      kSlowOwnerDelayMs.
int runBareClipboardOwner() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 2;
    }
    const QByteArray hang = qgetenv("WF_HUNG_CLIPBOARD_OWNER");
    const QByteArray late = qgetenv("WF_SLOW_CLIPBOARD_OWNER");
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(
        display, qEnvironmentVariableIsSet("WF_BARE_OWNER_PRIMARY") ? "PRIMARY" : "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    std::vector<std::pair<Atom, QByteArray>> data;
    if (hang.isEmpty()) {
        data = {{XInternAtom(display, "UTF8_STRING", False), QStringLiteral("Grüße, spät").toUtf8()},
                {XInternAtom(display, "text/html", False), QStringLiteral("<b>Grüße</b>, spät").toUtf8()},
                {XInternAtom(display, "image/png", False), slowOwnersImage()}};
    } else {
        for (const char* format : kHungOwnerFormats) {
            data.emplace_back(XInternAtom(display, format, False), QByteArray());
        }
    }
    std::vector<Atom> offered{targets};
    for (const auto& [atom, bytes] : data) {
        offered.push_back(atom);
    }
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(display, clipboard) != window) {
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != SelectionRequest) {
            continue;
        }
        const XSelectionRequestEvent& request = event.xselectionrequest;
        char* name = XGetAtomName(display, request.target);
        const QByteArray target = name != nullptr ? QByteArray(name) : QByteArray();
        XFree(name);
        std::printf("request %s\n", target.constData());
        std::fflush(stdout);
        if (hang == "all" || (hang == "data" && request.target != targets)) {
            continue; // no answer, ever
        }
        if (target == late) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSlowOwnerDelayMs));
        }
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = None;
        reply.xselection.time = request.time;
        const auto found = std::find_if(data.begin(), data.end(),
                                        [&](const auto& format) { return format.first == request.target; });
        if (request.target == targets) {
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered.data()),
                            static_cast<int>(offered.size()));
            reply.xselection.property = request.property;
        } else if (found != data.end() && hang != "refuse") {
            XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(found->second.constData()),
                            static_cast<int>(found->second.size()));
            reply.xselection.property = request.property;
        }
        XSendEvent(display, request.requestor, False, 0, &reply);
        XFlush(display);
    }
}

// The window manager stand-in of the window-manager fetch test: names a window
// of its own as the window manager's (_NET_SUPPORTING_WM_CHECK on the root),
// says "ready", and at the line "fetch" on its input fetches the clipboard as
// text with another window of its own, puts the root's old value back and
// says "fetched".
// Reads the clipboard once a line came on its input, as the window manager
// (`windowManager`: it names itself so on the root window meanwhile) or as any
// other program that reads every new clipboard, such as a clipboard manager.
int runFetchingWindowManager(bool windowManager) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* old = nullptr;
    XGetWindowProperty(display, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &remaining,
                       &old);
    const bool hadCheck = old != nullptr && format == 32 && count == 1;
    Window oldCheck = None;
    if (hadCheck) {
        std::memcpy(&oldCheck, old, sizeof oldCheck);
    }
    if (old != nullptr) {
        XFree(old);
    }
    Window own = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    if (windowManager) {
        XChangeProperty(display, root, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&own), 1);
    }
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        return 4;
    }
    const Window requestor = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(display, "WF_WINDOW_MANAGER_COPY", False);
    XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False),
                      XInternAtom(display, "UTF8_STRING", False), property, requestor, CurrentTime);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionNotify && event.xselection.requestor == requestor) {
            break;
        }
    }
    if (windowManager && hadCheck) {
        XChangeProperty(display, root, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&oldCheck), 1);
    } else if (windowManager) {
        XDeleteProperty(display, root, check);
    }
    XSync(display, False);
    std::printf("fetched\n");
    std::fflush(stdout);
    XCloseDisplay(display);
    return 0;
}

namespace {

void report(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The program the text is pasted into: a text field that takes a paste
// `delayMs` after the shortcut reached it (never when negative). It reports
// "active" once it holds the focus, "key ctrl-v" or "key shift-insert" when
// the shortcut came, "pasted <base64 of its UTF-8 text>" after the paste and
// "text <base64>" whenever its text changed; the line "clear" on its input
// empties it. `primary`: Shift+Insert pastes the primary selection, as in
// xterm; else both paste the clipboard, as in every Qt and GTK field.
class LateReceiver final : public QLineEdit {
public:
    LateReceiver(int delayMs, bool primary)
        : delayMs_(delayMs)
        , primary_(primary)
        , input_(STDIN_FILENO, QSocketNotifier::Read) {
        connect(this, &QLineEdit::textChanged, this,
                [](const QString& now) { report("text " + now.toUtf8().toBase64()); });
        connect(&input_, &QSocketNotifier::activated, this, [this] {
            char buffer[64];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                input_.setEnabled(false);
            } else if (QByteArray(buffer, static_cast<qsizetype>(got)).contains("clear")) {
                clear();
            }
        });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (!event->matches(QKeySequence::Paste)) {
            // Said for a failure's message: a shortcut that lost its modifier
            // on the way arrives as another key.
            if (event->key() != Qt::Key_Shift && event->key() != Qt::Key_Control) {
                report("key-other " + QKeySequence(event->keyCombination()).toString().toUtf8());
            }
            QLineEdit::keyPressEvent(event);
            return;
        }
        const bool shiftInsert = event->key() == Qt::Key_Insert;
        report(shiftInsert ? "key shift-insert" : "key ctrl-v");
        report("key-time " + QByteArray::number(event->timestamp()));
        if (delayMs_ >= 0) {
            QTimer::singleShot(delayMs_, this, [this, shiftInsert] {
                if (primary_ && shiftInsert) {
                    const QMimeData* offered = QApplication::clipboard()->mimeData(QClipboard::Selection);
                    report("listed " +
                           (offered != nullptr ? offered->formats().join(u' ').toUtf8() : QByteArray("-")));
                    insert(QApplication::clipboard()->text(QClipboard::Selection));
                } else {
                    paste();
                }
                report("pasted " + text().toUtf8().toBase64());
            });
        }
    }
    void focusInEvent(QFocusEvent* event) override {
        QLineEdit::focusInEvent(event);
        report("active");
    }

private:
    int delayMs_;
    bool primary_;
    QSocketNotifier input_;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("WF_LATE_RECEIVER")) {
        QApplication app(argc, argv);
        LateReceiver receiver(qEnvironmentVariableIntValue("WF_LATE_RECEIVER"),
                              qEnvironmentVariableIsSet("WF_RECEIVER_PRIMARY"));
        receiver.setWindowTitle(QStringLiteral("Später Empfänger"));
        receiver.resize(400, 40);
        receiver.show();
        receiver.activateWindow();
        return QApplication::exec();
    }
    if (qEnvironmentVariableIsSet("WF_FETCHING_WINDOW_MANAGER")) {
        return runFetchingWindowManager(true);
    }
    if (qEnvironmentVariableIsSet("WF_CLIPBOARD_READER")) {
        return runFetchingWindowManager(false);
    }
    if (qEnvironmentVariableIsSet("WF_HUNG_CLIPBOARD_OWNER") ||
        qEnvironmentVariableIsSet("WF_SLOW_CLIPBOARD_OWNER")) {
        return runBareClipboardOwner();
    }
    if (qEnvironmentVariableIsSet("WF_CLIPBOARD_WRITER")) {
        // The other program of the foreign-writer tests: owns the clipboard
        // (WF_WRITER_SELECTION: the primary selection) until killed, with an
        // HTML form when asked for one; WF_WRITER_WAITS: only once a line came
        // on its input.
        QApplication app(argc, argv);
        if (qEnvironmentVariableIsSet("WF_WRITER_WAITS")) {
            QTextStream(stdout) << "waiting" << Qt::endl;
            char line[64];
            if (std::fgets(line, sizeof line, stdin) == nullptr) {
                return 4;
            }
        }
        auto* data = new QMimeData;
        data->setText(qEnvironmentVariable("WF_CLIPBOARD_WRITER"));
        if (qEnvironmentVariableIsSet("WF_CLIPBOARD_HTML")) {
            data->setHtml(qEnvironmentVariable("WF_CLIPBOARD_HTML"));
        }
        QApplication::clipboard()->setMimeData(data, qEnvironmentVariableIsSet("WF_WRITER_SELECTION")
                                                         ? QClipboard::Selection
                                                         : QClipboard::Clipboard);
        QApplication::processEvents();
        QTextStream(stdout) << "ready" << Qt::endl;
        return QApplication::exec();
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
