// The desktop portal's GlobalShortcuts (push-to-talk) and RemoteDesktop
// (paste keystroke) against a stand-in portal on the private session bus of
// scripts/with-keyring. The stand-in answers on a thread of its own, as the
// real portal is another process.
#include "Desktop/InputAccess.h"
#include "Desktop/PasteKeystroke.h"
#include "Desktop/PortalShortcutKeySource.h"
#include "XTestKeys.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <mutex>
#include <set>
#include <vector>

namespace wf {
namespace {

using namespace std::chrono_literals;

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

// Waits, with the event loop running, until `done` holds or 10 s passed.
template <class Predicate> bool waitFor(Predicate done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// Starts `source` on a thread of its own while this thread runs the event
// loop, which the stand-in portal's bus dispatch needs (the real portal is
// another process).
std::expected<void, QString> startWhileSpinning(
    KeyEventSource& source, KeyEventSource::EventHandler onEvent,
    KeyEventSource::LostHandler onLost = [](const QString&) {}) {
    auto started = std::async(std::launch::async, [&source, onEvent = std::move(onEvent), onLost] {
        return source.start(onEvent, onLost);
    });
    waitFor([&started] { return started.wait_for(0s) == std::future_status::ready; });
    return started.get();
}

void stopWhileSpinning(KeyEventSource& source) {
    auto stopped = std::async(std::launch::async, [&source] { source.stop(); });
    waitFor([&stopped] { return stopped.wait_for(0s) == std::future_status::ready; });
}

// The portal's interfaces, as far as these tests reach them. Every call is
// recorded; requests answer at once unless held back.
class FakePortal final : public QDBusVirtualObject {
public:
    struct Call {
        QString interface;
        QString member;
        QVariantList arguments;
        QString path;
    };

    // How the portal answers. The test changes it while the portal's thread
    // answers, so it is read and changed only under the lock.
    struct Setup {
        unsigned shortcutsVersion = 1; // 0: the interface is missing
        unsigned remoteDesktopVersion = 1;
        unsigned bindResponse = 0;    // BindShortcuts' response code
        unsigned sessionResponse = 0; // GlobalShortcuts.CreateSession's response code
        // BindShortcuts lists what it bound, or (false) answers "done" with an empty list.
        bool bindListsShortcuts = true;
        // CreateSession registers the shortcuts its options carry and lists them.
        bool createListsShortcuts = false;
        // Requests are answered only by releaseResponses().
        bool holdResponses = false;
        // BindShortcuts alone is answered only by releaseResponses(): the user has not answered yet.
        bool holdBind = false;
        unsigned startResponse = 0; // RemoteDesktop.Start's response code
        QString restoreTokenToHand; // put into Start's results
        bool refuseKeys = false;    // NotifyKeyboardKeycode answers with an error
        // RemoteDesktop.Start never answers: its user does not answer the dialog.
        bool startUnanswered = false;
        // GlobalShortcuts.CreateSession refuses (response 2) this many times more.
        unsigned refuseSessions = 0;
        // RemoteDesktop.Start's call is answered only after this: a portal slow to take it.
        std::chrono::milliseconds startCallDelay{0};
        // RemoteDesktop.Start alone is answered only by releaseResponses(),
        // also after its request was closed: a desktop that opened the
        // dialog only after the close and sends its answer all the same.
        bool holdStart = false;
        // The front end passes no activation of the shortcut on to the
        // application at all (see activatedPassesOn).
        bool dropActivations = false;
    };

    void configure(const std::function<void(Setup&)>& change) {
        std::lock_guard guard(mutex_);
        change(setup_);
    }

    // What the portal's thread recorded is let go after that thread has
    // ended, which the lock shows the sanitiser (QThread::wait does not).
    ~FakePortal() override {
        std::lock_guard guard(mutex_);
        calls_.clear();
        keys_.clear();
        held_.clear();
        session_.clear();
        openSessions_.clear();
        handedOut_.clear();
        keyOwner_.clear();
        lateSessions_.clear();
        setup_ = {};
    }

    QString introspect(const QString&) const override { return {}; }

    // Answers nothing for `delay` from now, as a portal the bus is still
    // starting: what comes meanwhile is answered once it runs.
    void startLate(std::chrono::milliseconds delay) {
        std::lock_guard guard(mutex_);
        runsFrom_ = std::chrono::steady_clock::now() + delay;
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        {
            std::lock_guard guard(mutex_);
            const auto now = std::chrono::steady_clock::now();
            if (now < runsFrom_) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(runsFrom_ - now);
                QTimer::singleShot(wait, this, [this, message, connection] {
                    answeringLate_ = true; // the portal's thread alone reads it
                    handleMessage(message, connection);
                    answeringLate_ = false;
                });
                return true;
            }
        }
        Setup setup;
        {
            std::lock_guard guard(mutex_);
            calls_.push_back({message.interface(), message.member(), message.arguments(), message.path()});
            setup = setup_;
        }
        changed_.notify_all();
        const QString member = message.member();
        if (message.interface() == kShortcuts && setup.shortcutsVersion == 0) {
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                         QStringLiteral("no such interface")));
            return true;
        }
        if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties") &&
            member == QStringLiteral("Get")) {
            const QString interface = message.arguments().value(0).toString();
            const unsigned version = interface == kShortcuts       ? setup.shortcutsVersion
                                     : interface == kRemoteDesktop ? setup.remoteDesktopVersion
                                                                   : 0;
            if (version == 0) {
                connection.send(
                    message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                             QStringLiteral("no such interface")));
            } else {
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(version))));
            }
            return true;
        }
        if (member == QStringLiteral("NotifyKeyboardKeycode")) {
            if (setup.refuseKeys) {
                connection.send(
                    message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                             QStringLiteral("session is not started")));
                return true;
            }
            {
                std::lock_guard guard(mutex_);
                keys_.push_back(
                    {message.arguments().value(2).toInt(), message.arguments().value(3).toUInt()});
            }
            connection.send(message.createReply());
            changed_.notify_all();
            return true;
        }
        if (member == QStringLiteral("Close")) {
            if (message.interface() == QStringLiteral("org.freedesktop.portal.Session")) {
                std::lock_guard guard(mutex_);
                openSessions_.erase(message.path());
                lateSessionClosed_ = lateSessionClosed_ || lateSessions_.erase(message.path()) > 0;
            }
            connection.send(message.createReply());
            return true;
        }
        // A request: the options map comes last and names the handle token.
        const QVariantMap options = mapOf(message.arguments().value(message.arguments().size() - 1));
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        QString sender = message.service();
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString requestPath =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
        const QDBusMessage reply = message.createReply(QVariant::fromValue(QDBusObjectPath(requestPath)));
        if (member == QStringLiteral("Start") && setup.startCallDelay > 0ms) {
            QTimer::singleShot(setup.startCallDelay, this, [connection, reply] { connection.send(reply); });
        } else {
            connection.send(reply);
        }
        unsigned code = 0;
        QVariantMap results;
        if (member == QStringLiteral("CreateSession")) {
            const QString session =
                QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                    .arg(sender, options.value(QStringLiteral("session_handle_token")).toString());
            results.insert(QStringLiteral("session_handle"), session);
            if (message.interface() == kShortcuts) {
                code = setup.sessionResponse;
                std::lock_guard guard(mutex_);
                if (setup_.refuseSessions > 0) {
                    --setup_.refuseSessions;
                    code = 2;
                }
                // As the real portal: a session name this client still has
                // open is refused, and the open session goes with it.
                if (openSessions_.erase(session) > 0) {
                    code = 2;
                }
                if (code == 0) {
                    openSessions_.insert(session);
                    session_ = session;
                    handedOut_.insert(session);
                    // As KWin: the key goes with the first session name it was
                    // bound under on this connection.
                    if (keyOwner_.isEmpty()) {
                        keyOwner_ = session;
                    }
                    if (answeringLate_) {
                        lateSessions_.insert(session);
                    }
                }
            }
            if (setup.createListsShortcuts && options.contains(QStringLiteral("shortcuts"))) {
                results.insert(QStringLiteral("shortcuts"),
                               QVariant::fromValue(entriesOf(options.value(QStringLiteral("shortcuts")))));
            }
        } else if (member == QStringLiteral("BindShortcuts")) {
            code = setup.bindResponse;
            results.insert(QStringLiteral("shortcuts"),
                           QVariant::fromValue(setup.bindListsShortcuts
                                                   ? entriesOf(message.arguments().value(1))
                                                   : Entries()));
        } else if (member == QStringLiteral("Start")) {
            if (setup.startUnanswered) {
                return true;
            }
            code = setup.startResponse;
            results.insert(QStringLiteral("devices"), 1U);
            if (!setup.restoreTokenToHand.isEmpty()) {
                results.insert(QStringLiteral("restore_token"), setup.restoreTokenToHand);
            }
        }
        QDBusMessage response = QDBusMessage::createSignal(
            requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << code << results;
        // Whether to hold it is asked now: the test may have let go meanwhile.
        std::lock_guard guard(mutex_);
        if (setup_.holdResponses || (setup_.holdBind && member == QStringLiteral("BindShortcuts")) ||
            (setup_.holdStart && member == QStringLiteral("Start"))) {
            held_.push_back(response);
        } else {
            connection.send(response);
        }
        return true;
    }

    // Sends the responses held back so far over `bus`; how many there were.
    // Later ones are still held while `holdResponses` is set.
    std::size_t releaseResponses(const QDBusConnection& bus) {
        std::vector<QDBusMessage> held;
        {
            std::lock_guard guard(mutex_);
            held.swap(held_);
        }
        for (const auto& response : held) {
            bus.send(response);
        }
        return held.size();
    }
    std::size_t heldResponses() const {
        std::lock_guard guard(mutex_);
        return held_.size();
    }
    // The session the desktop's key fires for, as KWin does: the key stays
    // with the session name it was first bound under (a session under another
    // name for the same chord was bound without it and hears nothing, as
    // measured on Plasma 5.27), and only while a session under that name is
    // open; empty where the front end passes no activation on at all.
    QString firedSession() const {
        std::lock_guard guard(mutex_);
        if (setup_.dropActivations || !openSessions_.contains(keyOwner_)) {
            return {};
        }
        return keyOwner_;
    }
    // Whether a session was opened for a request answered late, and closed.
    bool lateSessionClosed() const {
        std::lock_guard guard(mutex_);
        return lateSessionClosed_;
    }
    // The latest shortcut session handed out.
    QString session() const {
        std::lock_guard guard(mutex_);
        return session_;
    }
    // Whether a shortcut session handed out has not been closed.
    bool isOpen(const QString& session) const {
        std::lock_guard guard(mutex_);
        return openSessions_.contains(session);
    }
    std::size_t callCount(const QString& member) const {
        std::lock_guard guard(mutex_);
        return static_cast<std::size_t>(
            std::ranges::count_if(calls_, [&member](const Call& call) { return call.member == member; }));
    }

    // An a(sa{sv}) shortcut list as sent, read back.
    using Entries = QList<QPair<QString, QVariantMap>>;
    static Entries entriesOf(const QVariant& value) {
        Entries entries;
        const QDBusArgument list = qvariant_cast<QDBusArgument>(value);
        list.beginArray();
        while (!list.atEnd()) {
            QPair<QString, QVariantMap> entry;
            list.beginStructure();
            list >> entry.first >> entry.second;
            list.endStructure();
            entries.append(entry);
        }
        list.endArray();
        return entries;
    }

    std::vector<Call> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    std::vector<std::pair<int, unsigned>> keys() const {
        std::lock_guard guard(mutex_);
        return keys_;
    }
    void clearKeys() {
        std::lock_guard guard(mutex_);
        keys_.clear();
    }
    std::vector<Call> callsOf(const QString& interface, const QString& member) const {
        std::lock_guard guard(mutex_);
        std::vector<Call> found;
        std::ranges::copy_if(calls_, std::back_inserter(found), [&](const Call& call) {
            return call.interface == interface && call.member == member;
        });
        return found;
    }
    std::optional<Call> lastCall(const QString& member) const {
        std::lock_guard guard(mutex_);
        for (auto call = calls_.rbegin(); call != calls_.rend(); ++call) {
            if (call->member == member) {
                return *call;
            }
        }
        return std::nullopt;
    }

    static QVariantMap mapOf(const QVariant& value) {
        if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
            return value.toMap();
        }
        QVariantMap map;
        qvariant_cast<QDBusArgument>(value) >> map;
        return map;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Setup setup_;
    std::vector<Call> calls_;
    std::vector<std::pair<int, unsigned>> keys_;
    std::vector<QDBusMessage> held_;
    QString session_;
    std::set<QString> openSessions_; // the shortcut sessions handed out and not closed
    std::set<QString> handedOut_;    // every shortcut session name handed out
    QString keyOwner_;               // the session name the chord's key went with
    std::set<QString> lateSessions_; // sessions opened for a request answered late
    bool answeringLate_ = false;     // a request held back by startLate() is being answered
    bool lateSessionClosed_ = false;
    std::chrono::steady_clock::time_point runsFrom_;
};

class PortalKeyboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty()) << "run under scripts/with-keyring";
        static int argc = 1;
        static char name[] = "portal_keyboard_tests";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            new QCoreApplication(argc, argv); // lives until the process ends
        }
        qDBusRegisterMetaType<QPair<QString, QVariantMap>>();
        qDBusRegisterMetaType<FakePortal::Entries>();
    }

    void SetUp() override {
        portal_ = new FakePortal;
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QDBusConnection::SessionBus, QStringLiteral("fake-portal-%1").arg(++serial_)));
        ASSERT_TRUE(bus_->isConnected());
        // Registered before it moves: the bus gives the object a helper child,
        // which is made on this thread and must move (and go) with it.
        ASSERT_TRUE(bus_->registerVirtualObject(kPortalPath, portal_, QDBusConnection::SubPath));
        portal_->moveToThread(&portalThread_);
        // Started once the portal is made: Qt hands it to its thread under
        // locks the sanitiser does not see, the thread's start it does.
        portalThread_.start();
        ASSERT_TRUE(bus_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    void TearDown() override {
        bus_->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        bus_->unregisterObject(kPortalPath, QDBusConnection::UnregisterTree);
        const QString name = bus_->name();
        bus_.reset();
        QDBusConnection::disconnectFromBus(name);
        portalThread_.quit();
        portalThread_.wait();
        delete portal_;
    }

    // The portal's signal to every listener.
    void emitShortcut(const QString& member, const QString& session,
                      const QString& id = QStringLiteral("push-to-talk")) {
        QDBusMessage signal = QDBusMessage::createSignal(kPortalPath, kShortcuts, member);
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(0) << QVariantMap{};
        ASSERT_TRUE(bus_->send(signal));
    }

    // The desktop fires the shortcut (KWin's key binding) for the session
    // its key went with, if any.
    void desktopFires(const QString& member) {
        const QString session = portal_->firedSession();
        if (!session.isEmpty()) {
            emitShortcut(member, session);
        }
    }

    QString boundSession() const {
        const auto bind = portal_->lastCall(QStringLiteral("BindShortcuts"));
        return bind ? bind->arguments.value(0).value<QDBusObjectPath>().path() : QString();
    }

    // Whether the request whose handle token is `token` is closed, once
    // within the wait.
    bool requestClosed(const QString& token) const {
        return waitFor([&] {
            const auto closed =
                portal_->callsOf(QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close"));
            return std::ranges::any_of(closed, [&](const FakePortal::Call& call) {
                return call.path.endsWith(QLatin1Char('/') + token);
            });
        });
    }
    // Whether the session at `session` is closed, once within the wait.
    bool sessionClosed(const QString& session) const {
        return waitFor([&] {
            const auto closed =
                portal_->callsOf(QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close"));
            return std::ranges::any_of(closed,
                                       [&](const FakePortal::Call& call) { return call.path == session; });
        });
    }

    // The portal ends the session on its own.
    void closeSession(const QString& session) {
        ASSERT_TRUE(bus_->send(QDBusMessage::createSignal(
            session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"))));
    }

    static inline int serial_ = 0;
    QThread portalThread_;
    FakePortal* portal_ = nullptr;
    std::unique_ptr<QDBusConnection> bus_;
};

// Collects what a key source delivers, from whatever thread.
struct Received {
    std::mutex mutex;
    std::vector<RawKeyEvent> events;

    KeyEventSource::EventHandler handler() {
        return [this](const RawKeyEvent& event) {
            std::lock_guard guard(mutex);
            events.push_back(event);
        };
    }
    std::vector<RawKeyEvent> snapshot() {
        std::lock_guard guard(mutex);
        return events;
    }
};

PortalShortcutChordProvider chordOf(std::vector<std::uint16_t> codes, QString trigger) {
    return [codes = std::move(codes), trigger = std::move(trigger)] {
        return std::optional<PortalShortcutChord>(
            PortalShortcutChord{codes, trigger, QStringLiteral("Diktat")});
    };
}

TEST_F(PortalKeyboardTest, TheChordIsBoundAndActivationsBecomePressAndReleaseWithRepeatsFiltered) {
    auto source = makePortalShortcutKeySource(chordOf({KEY_LEFTCTRL, KEY_D}, QStringLiteral("CTRL+d")),
                                              QDBusConnection::sessionBus(), 400ms);
    Received received;
    ASSERT_TRUE(startWhileSpinning(*source, received.handler()));
    EXPECT_TRUE(source->bindsChord());

    ASSERT_TRUE(waitFor([&] { return portal_->lastCall(QStringLiteral("BindShortcuts")).has_value(); }));
    const auto entries =
        FakePortal::entriesOf(portal_->lastCall(QStringLiteral("BindShortcuts"))->arguments.value(1));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].first, QStringLiteral("push-to-talk"));
    EXPECT_EQ(entries[0].second.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("CTRL+d"));
    const QString session = boundSession();
    ASSERT_FALSE(session.isEmpty());

    // Another session's or another shortcut's signal is none of ours.
    emitShortcut(QStringLiteral("Activated"),
                 QStringLiteral("/org/freedesktop/portal/desktop/session/x/other"));
    emitShortcut(QStringLiteral("Activated"), session, QStringLiteral("something-else"));
    emitShortcut(QStringLiteral("Activated"), session);
    const std::vector<RawKeyEvent> pressed{{KEY_LEFTCTRL, 1}, {KEY_D, 1}};
    ASSERT_TRUE(waitFor([&] { return received.snapshot().size() >= 2; }));
    EXPECT_EQ(received.snapshot(), pressed);
    EXPECT_TRUE(source->isKeyDown(KEY_D));
    EXPECT_FALSE(source->isKeyDown(KEY_A));

    // Held: the desktop repeats deactivated/activated pairs.
    for (int i = 0; i < 5; ++i) {
        emitShortcut(QStringLiteral("Deactivated"), session);
        emitShortcut(QStringLiteral("Activated"), session);
    }
    emitShortcut(QStringLiteral("Deactivated"), session);
    std::vector<RawKeyEvent> all = pressed;
    all.push_back({KEY_D, 0});
    all.push_back({KEY_LEFTCTRL, 0});
    ASSERT_TRUE(waitFor([&] { return received.snapshot().size() >= 4; }));
    EXPECT_EQ(received.snapshot(), all) << "one press and one release for the whole hold";
    EXPECT_FALSE(source->isKeyDown(KEY_D));

    // Paused: nothing is delivered.
    source->setEnabled(false);
    emitShortcut(QStringLiteral("Activated"), session);
    emitShortcut(QStringLiteral("Deactivated"), session);
    // The paused hold ends after the repeat window, unseen.
    ASSERT_TRUE(waitFor([&] { return source->isKeyDown(KEY_D); }));
    ASSERT_TRUE(waitFor([&] { return !source->isKeyDown(KEY_D); }));
    source->setEnabled(true);
    emitShortcut(QStringLiteral("Activated"), session);
    ASSERT_TRUE(waitFor([&] { return received.snapshot().size() >= 6; }));
    EXPECT_EQ(received.snapshot().size(), 6U);
    auto stopped = std::async(std::launch::async, [&source] { source->stop(); });
    waitFor([&stopped] { return stopped.wait_for(0s) == std::future_status::ready; });
    EXPECT_FALSE(source->isRunning());
    EXPECT_TRUE(portal_->lastCall(QStringLiteral("Close")));
}

TEST_F(PortalKeyboardTest, AStartFailsWhereThePortalCannotBindTheChord) {
    struct Case {
        const char* name;
        unsigned version;
        unsigned bindResponse;
        PortalShortcutChordProvider chord;
    };
    const Case cases[] = {
        {"no chord", 1, 0, [] { return std::optional<PortalShortcutChord>(); }},
        {"a chord without a trigger", 1, 0, chordOf({KEY_FN}, QString())},
    };
    for (const Case& c : cases) {
        portal_->configure([&](FakePortal::Setup& setup) {
            setup.shortcutsVersion = c.version;
            setup.bindResponse = c.bindResponse;
        });
        auto source = makePortalShortcutKeySource(c.chord, QDBusConnection::sessionBus());
        EXPECT_FALSE(startWhileSpinning(*source, [](const RawKeyEvent&) {})) << c.name;
        EXPECT_FALSE(source->isRunning()) << c.name;
    }
    for (const unsigned version : {1U, 0U}) {
        portal_->configure([&](FakePortal::Setup& setup) { setup.shortcutsVersion = version; });
        auto offered = std::async(std::launch::async,
                                  [] { return hasGlobalShortcutsPortal(QDBusConnection::sessionBus()); });
        waitFor([&offered] { return offered.wait_for(0s) == std::future_status::ready; });
        EXPECT_EQ(offered.get(), version != 0);
    }
}

// What a started portal source tells its owner, from the portal thread.
struct Outcome {
    std::mutex mutex;
    std::vector<QString> lost;
    std::vector<bool> settled; // bound (true), refused or unanswered
    int deliveries = 0;
    int awaitingUser = 0;

    KeyEventSource::LostHandler lostHandler() {
        return [this](const QString& reason) {
            std::lock_guard guard(mutex);
            lost.push_back(reason);
        };
    }
    PortalShortcutSettled settledHandler() {
        return [this](PortalShortcutSettlement settlement) {
            std::lock_guard guard(mutex);
            if (settlement == PortalShortcutSettlement::delivered) {
                ++deliveries;
            } else if (settlement == PortalShortcutSettlement::awaitingUser) {
                ++awaitingUser;
            } else {
                settled.push_back(settlement == PortalShortcutSettlement::bound);
            }
        };
    }
    int deliveriesSoFar() {
        std::lock_guard guard(mutex);
        return deliveries;
    }
    int awaitingUserSoFar() {
        std::lock_guard guard(mutex);
        return awaitingUser;
    }
    std::vector<QString> lostSoFar() {
        std::lock_guard guard(mutex);
        return lost;
    }
    std::vector<bool> settledSoFar() {
        std::lock_guard guard(mutex);
        return settled;
    }
};

TEST_F(PortalKeyboardTest, AStartReturnsBeforeThePortalAnswersAndTheBindingSettlesLater) {
    portal_->configure([](FakePortal::Setup& setup) { setup.holdResponses = true; });
    Outcome outcome;
    Received received;
    auto source = makePortalShortcutKeySource(chordOf({KEY_RIGHTALT}, QStringLiteral("ISO_Level3_Shift")),
                                              QDBusConnection::sessionBus(), 400ms, outcome.settledHandler());
    ASSERT_TRUE(startWhileSpinning(*source, received.handler(), outcome.lostHandler()));
    ASSERT_TRUE(waitFor([&] { return portal_->heldResponses() == 1; }));
    EXPECT_TRUE(source->isRunning());
    EXPECT_TRUE(source->isEnabled()) << "a binding on its way is no loss";
    EXPECT_TRUE(outcome.settledSoFar().empty());
    // The session request carries the shortcut along.
    const auto created = portal_->lastCall(QStringLiteral("CreateSession"));
    ASSERT_TRUE(created);
    const auto carried = FakePortal::entriesOf(
        FakePortal::mapOf(created->arguments.value(0)).value(QStringLiteral("shortcuts")));
    ASSERT_EQ(carried.size(), 1);
    EXPECT_EQ(carried[0].first, QStringLiteral("push-to-talk"));

    // The answers come one by one, the way a desktop that asks its user
    // answers BindShortcuts only once the user agreed.
    EXPECT_EQ(portal_->releaseResponses(*bus_), 1U);
    ASSERT_TRUE(waitFor([&] { return portal_->heldResponses() == 1; }));
    EXPECT_TRUE(outcome.settledSoFar().empty());
    portal_->configure([](FakePortal::Setup& setup) { setup.holdResponses = false; });
    EXPECT_EQ(portal_->releaseResponses(*bus_), 1U);
    ASSERT_TRUE(waitFor([&] { return !outcome.settledSoFar().empty(); }));
    EXPECT_EQ(outcome.settledSoFar(), std::vector<bool>{true});

    emitShortcut(QStringLiteral("Activated"), boundSession());
    ASSERT_TRUE(waitFor([&] { return received.snapshot().size() == 1; }));
    EXPECT_EQ(received.snapshot(), (std::vector<RawKeyEvent>{{KEY_RIGHTALT, 1}}));
    EXPECT_TRUE(outcome.lostSoFar().empty());
}

// A desktop that asks its user before it binds the shortcut answers
// BindShortcuts only after the user did, however long that takes: the
// session (and its dialog) stays open past the settle bound, nothing counts
// as refused or unanswered, and the answer binds the chord.
TEST_F(PortalKeyboardTest, ABindingWaitingForTheUserOutlastsTheSettleBound) {
    portal_->configure([](FakePortal::Setup& setup) { setup.holdBind = true; });
    Outcome outcome;
    constexpr auto settleBound = 1500ms;
    const auto started = std::chrono::steady_clock::now();
    auto source = makePortalShortcutKeySource(chordOf({KEY_RIGHTALT}, QStringLiteral("ISO_Level3_Shift")),
                                              QDBusConnection::sessionBus(), 400ms, outcome.settledHandler(),
                                              settleBound);
    ASSERT_TRUE(startWhileSpinning(
        *source, [](const RawKeyEvent&) {}, outcome.lostHandler()));
    ASSERT_TRUE(waitFor([&] { return portal_->heldResponses() == 1; }))
        << "the session opens, the binding waits";
    waitFor([&] { return std::chrono::steady_clock::now() > started + 2 * settleBound; });
    EXPECT_TRUE(outcome.settledSoFar().empty()) << "neither refused nor unanswered";
    EXPECT_TRUE(outcome.lostSoFar().empty());
    EXPECT_TRUE(source->isEnabled());
    EXPECT_TRUE(portal_->isOpen(portal_->session())) << "the session and its dialog stay open";

    // The user agrees.
    EXPECT_EQ(portal_->releaseResponses(*bus_), 1U);
    ASSERT_TRUE(waitFor([&] { return !outcome.settledSoFar().empty(); }));
    EXPECT_EQ(outcome.settledSoFar(), std::vector<bool>{true});
    EXPECT_EQ(portal_->callCount(QStringLiteral("CreateSession")), 1U) << "asked once";
    stopWhileSpinning(*source);
}

// At login the bus may still be starting the portal (and the desktop's
// backend) when the first question comes, and on a busy machine that takes
// longer than a quick probe waits. Such a portal is not missing: the probe
// keeps the route, and the keyboard and shortcut sessions wait for it.
TEST_F(PortalKeyboardTest, APortalStillStartingIsWaitedForNotCountedMissing) {
    portal_->startLate(PortalClient::quickWait + 1500ms);
    auto probed = std::async(std::launch::async, [] { return hasRemoteDesktopPortal(); });
    auto keystroke = makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), {});
    keystroke->prepare();
    Outcome outcome;
    Received received;
    auto source = makePortalShortcutKeySource(chordOf({KEY_RIGHTALT}, QStringLiteral("ISO_Level3_Shift")),
                                              QDBusConnection::sessionBus(), 400ms, outcome.settledHandler());
    ASSERT_TRUE(startWhileSpinning(*source, received.handler(), outcome.lostHandler()));

    ASSERT_TRUE(waitFor([&] { return probed.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(probed.get()) << "no answer yet is not \"no RemoteDesktop\"";
    ASSERT_TRUE(waitFor([&] { return keystroke->state() != PasteKeystrokeState::opening; }));
    ASSERT_EQ(keystroke->state(), PasteKeystrokeState::ready);
    EXPECT_TRUE(keystroke->post(PasteShortcut::ctrlV));
    EXPECT_EQ(portal_->keys().size(), 4U);
    ASSERT_TRUE(waitFor([&] { return !outcome.settledSoFar().empty(); }));
    EXPECT_EQ(outcome.settledSoFar(), std::vector<bool>{true});
    EXPECT_TRUE(outcome.lostSoFar().empty());
    stopWhileSpinning(*source);
}

TEST_F(PortalKeyboardTest, ADesktopThatRegistersWithTheSessionIsNeverAskedToBindAgain) {
    portal_->configure([](FakePortal::Setup& setup) {
        setup.createListsShortcuts = true;
        setup.bindListsShortcuts = false; // such a desktop binds nothing in BindShortcuts
    });
    Outcome outcome;
    Received received;
    auto source = makePortalShortcutKeySource(chordOf({KEY_LEFTCTRL, KEY_D}, QStringLiteral("CTRL+d")),
                                              QDBusConnection::sessionBus(), 400ms, outcome.settledHandler());
    ASSERT_TRUE(startWhileSpinning(*source, received.handler(), outcome.lostHandler()));
    ASSERT_TRUE(waitFor([&] { return !outcome.settledSoFar().empty(); }));
    EXPECT_EQ(outcome.settledSoFar(), std::vector<bool>{true});
    EXPECT_EQ(portal_->callCount(QStringLiteral("BindShortcuts")), 0U);

    emitShortcut(QStringLiteral("Activated"), portal_->session());
    emitShortcut(QStringLiteral("Deactivated"), portal_->session());
    ASSERT_TRUE(waitFor([&] { return received.snapshot().size() == 4; }));
    EXPECT_TRUE(outcome.lostSoFar().empty());
}

TEST_F(PortalKeyboardTest, ABindingRefusedAfterTheStartIsReportedAsLostNeverAsBound) {
    struct Case {
        const char* name;
        unsigned sessionResponse;
        unsigned bindResponse;
        bool bindListsShortcuts;
        unsigned version = 1;
        bool silent = false;
        const char* reason = "";
    };
    const Case cases[] = {
        {"the portal refused the session", 2, 0, true},
        {"the user declined", 0, 1, true},
        {"done, but nothing bound", 0, 0, false},
        // Neither blocks the start: the answer comes later, as a refusal.
        {"no GlobalShortcuts", 0, 0, true, 0, false, "no such interface"},
        {"no answer within the bound", 0, 0, true, 1, true, "did not answer within 0.5 s"},
    };
    for (const Case& c : cases) {
        portal_->configure([&](FakePortal::Setup& setup) {
            setup.sessionResponse = c.sessionResponse;
            setup.bindResponse = c.bindResponse;
            setup.bindListsShortcuts = c.bindListsShortcuts;
            setup.shortcutsVersion = c.version;
            setup.holdResponses = c.silent;
        });
        Outcome outcome;
        auto source = makePortalShortcutKeySource(chordOf({KEY_RIGHTALT}, QStringLiteral("ISO_Level3_Shift")),
                                                  QDBusConnection::sessionBus(), 400ms,
                                                  outcome.settledHandler(), 500ms);
        ASSERT_TRUE(startWhileSpinning(
            *source, [](const RawKeyEvent&) {}, outcome.lostHandler()))
            << c.name;
        ASSERT_TRUE(waitFor([&] { return !outcome.lostSoFar().empty(); })) << c.name;
        EXPECT_TRUE(outcome.lostSoFar().front().contains(QString::fromUtf8(c.reason)))
            << c.name << ": " << qPrintable(outcome.lostSoFar().front());
        EXPECT_EQ(outcome.settledSoFar(), std::vector<bool>{false}) << c.name;
        EXPECT_FALSE(source->isEnabled()) << c.name;
        source->setEnabled(true); // what the hotkey monitor does on a loss
        EXPECT_FALSE(source->isEnabled()) << c.name << ": only a new start brings it back";
        EXPECT_EQ(outcome.lostSoFar().size(), 1U) << c.name;
        stopWhileSpinning(*source);
    }
}

TEST_F(PortalKeyboardTest, ASessionTheDesktopEndsReleasesTheHeldChordAndIsReportedLost) {
    struct Case {
        const char* name;
        std::function<void(const QString& session)> end;
    };
    const Case cases[] = {
        {"the portal closed the session", [this](const QString& session) { closeSession(session); }},
        {"the portal left the bus",
         [this](const QString&) {
             ASSERT_TRUE(bus_->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop")));
         }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(bus_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")) ||
                    bus_->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")));
        Outcome outcome;
        Received received;
        auto source =
            makePortalShortcutKeySource(chordOf({KEY_LEFTCTRL, KEY_D}, QStringLiteral("CTRL+d")),
                                        QDBusConnection::sessionBus(), 400ms, outcome.settledHandler());
        ASSERT_TRUE(startWhileSpinning(*source, received.handler(), outcome.lostHandler())) << c.name;
        ASSERT_TRUE(waitFor([&] { return !outcome.settledSoFar().empty(); })) << c.name;
        const QString session = portal_->session();
        emitShortcut(QStringLiteral("Activated"), session);
        ASSERT_TRUE(waitFor([&] { return received.snapshot().size() == 2; })) << c.name;

        c.end(session);
        ASSERT_TRUE(waitFor([&] { return !outcome.lostSoFar().empty(); })) << c.name;
        const std::vector<RawKeyEvent> heldThenLetGo{
            {KEY_LEFTCTRL, 1}, {KEY_D, 1}, {KEY_D, 0}, {KEY_LEFTCTRL, 0}};
        EXPECT_EQ(received.snapshot(), heldThenLetGo) << c.name;
        EXPECT_FALSE(source->isEnabled()) << c.name;
        EXPECT_FALSE(source->isKeyDown(KEY_D)) << c.name;
        // Nothing of the ended session counts any more.
        emitShortcut(QStringLiteral("Activated"), session);
        QThread::msleep(100);
        QCoreApplication::processEvents();
        EXPECT_EQ(received.snapshot().size(), 4U) << c.name;
        EXPECT_EQ(outcome.settledSoFar(), std::vector<bool>{true}) << c.name;
        stopWhileSpinning(*source);
    }
}

TEST_F(PortalKeyboardTest, TheSystemSourceDoesNotOfferAChordThePortalRefusedAgain) {
    if (hasReadableKeyboardDevice()) {
        GTEST_SKIP() << "a readable keyboard device comes before the portal";
    }
    qputenv("XDG_SESSION_TYPE", "wayland");
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY"); // no X11 fallback: the refusal leaves no source
    portal_->configure([](FakePortal::Setup& setup) { setup.bindResponse = 1; });
    QString trigger = QStringLiteral("ISO_Level3_Shift");
    std::vector<KeySourceKind> settled; // told on this (the main) thread
    auto source = makeLateBoundSystemKeySource(
        [&trigger] {
            return std::optional<PortalShortcutChord>(
                PortalShortcutChord{{KEY_RIGHTALT}, trigger, QStringLiteral("Diktat")});
        },
        [&settled](KeySourceKind kind) { settled.push_back(kind); });
    Outcome outcome;
    ASSERT_TRUE(startWhileSpinning(
        *source, [](const RawKeyEvent&) {}, outcome.lostHandler()));
    ASSERT_TRUE(waitFor([&] { return !outcome.lostSoFar().empty(); }));
    ASSERT_TRUE(waitFor([&] { return !settled.empty(); }));
    EXPECT_EQ(settled, std::vector<KeySourceKind>{KeySourceKind::none})
        << "refused, and no display to fall to";
    EXPECT_EQ(currentKeyboardAccess(), KeyboardAccess::none) << "a refused chord is no keyboard access";
    // The restart after the loss: no new session for the refused chord.
    stopWhileSpinning(*source);
    EXPECT_FALSE(startWhileSpinning(*source, [](const RawKeyEvent&) {}));
    EXPECT_EQ(portal_->callCount(QStringLiteral("CreateSession")), 1U);
    // Another chord is offered again.
    trigger = QStringLiteral("CTRL+d");
    portal_->configure([](FakePortal::Setup& setup) { setup.bindResponse = 0; });
    EXPECT_TRUE(startWhileSpinning(*source, [](const RawKeyEvent&) {}));
    EXPECT_TRUE(waitFor([&] { return portal_->callCount(QStringLiteral("CreateSession")) == 2U; }));
    EXPECT_TRUE(waitFor([] { return currentKeyboardAccess() == KeyboardAccess::globalShortcuts; }));
    ASSERT_TRUE(waitFor([&] { return settled.size() == 2; }));
    EXPECT_EQ(settled.back(), KeySourceKind::portalShortcut);
    stopWhileSpinning(*source);
    setGlobalShortcutsAvailable(false);
    qputenv("DISPLAY", display);
    qunsetenv("XDG_SESSION_TYPE");
}

// Skips a case that needs XInput 2 beside the portal (it runs in
// desktop_portal_keyboard_x11_tests) or that a readable keyboard decides.
#define SKIP_UNLESS_X11_STANDS_IN()                                                                          \
    if (hasReadableKeyboardDevice()) {                                                                       \
        GTEST_SKIP() << "a readable keyboard device comes before the portal";                                \
    }                                                                                                        \
    if (!hasUsableXInput2Display()) {                                                                        \
        GTEST_SKIP() << "needs an X display to stand in (desktop_portal_keyboard_x11_tests)";                \
    }

// Waits, with the event loop running, until `done` holds or `limit` passed.
template <class Predicate> bool waitLong(Predicate done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
        waitFor(done);
    }
    return done();
}

// KDE's late portal, as seen on a busy Plasma 5.27: the first session request
// is answered only after the start gave up on it; KWin keeps the chord's key
// with the session name it was first bound under. XInput 2 stands in for the
// X11 windows, the late session is closed once the portal names it, the next
// try asks under the chord's name only after the portal confirmed that close
// (a session under a name whose close it had not confirmed heard nothing),
// and the hotkey is said to be heard everywhere only once the desktop
// delivered the chord.
TEST_F(PortalKeyboardTest, ALatePortalIsAskedAgainAfterItsLateSessionClosedAndTrustedOnlyOnceItDelivers) {
    SKIP_UNLESS_X11_STANDS_IN();
    qputenv("XDG_SESSION_TYPE", "wayland");
    test::LogCapture logged;
    portal_->startLate(1000ms);
    PortalShortcutRetry retry;
    retry.settleBound = 400ms;
    retry.delays = {1500ms, 1500ms, 1500ms, 1500ms, 1500ms, 1500ms};
    std::vector<KeySourceKind> settled; // told on this (the main) thread
    auto source = makeLateBoundSystemKeySource(
        chordOf({KEY_RIGHTALT}, QStringLiteral("ISO_Level3_Shift")),
        [&settled](KeySourceKind kind) { settled.push_back(kind); }, retry);
    Outcome outcome;
    Received received;
    ASSERT_TRUE(startWhileSpinning(*source, received.handler(), outcome.lostHandler()));
    ASSERT_TRUE(waitFor([&] { return !settled.empty(); }));
    EXPECT_EQ(settled.front(), KeySourceKind::xinput2) << "the X11 windows meanwhile";
    EXPECT_EQ(portalShortcutWait(), PortalShortcutWait::askedAgain);

    // A retry binds the chord: XInput 2 goes on hearing the X11 windows.
    ASSERT_TRUE(waitLong([&] { return portalShortcutWait() == PortalShortcutWait::unproven; }, 30s));
    EXPECT_TRUE(portal_->lateSessionClosed()) << "the session the first try was given late is closed";
    const auto created = portal_->callsOf(kShortcuts, QStringLiteral("CreateSession"));
    ASSERT_GE(created.size(), 2U);
    const auto tokenOf = [](const FakePortal::Call& call) {
        return FakePortal::mapOf(call.arguments.value(0))
            .value(QStringLiteral("session_handle_token"))
            .toString();
    };
    EXPECT_EQ(tokenOf(created.back()), tokenOf(created.front()))
        << "asked again under the chord's name, which the desktop's key went with";
    // In the order the portal took them: the late session's close, then the retry.
    std::optional<std::size_t> closed;
    std::optional<std::size_t> askedAgain;
    const auto calls = portal_->calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].member == QStringLiteral("Close") &&
            calls[i].path.contains(QStringLiteral("/session/"))) {
            closed = closed.value_or(i);
        } else if (calls[i].member == QStringLiteral("CreateSession")) {
            askedAgain = i;
        }
    }
    ASSERT_TRUE(closed && askedAgain);
    EXPECT_LT(*closed, *askedAgain) << "the late session is closed before its name is asked under again";
    EXPECT_EQ(settled.back(), KeySourceKind::xinput2) << "bound is not yet heard everywhere";
    const auto everywhere = [&logged] {
        const auto lines = logged.lines();
        return std::ranges::count_if(lines, [](const test::LogCapture::Line& line) {
            return line.message.contains(QStringLiteral("heard in every window now"));
        });
    };
    EXPECT_EQ(everywhere(), 0);

    // The desktop fires the shortcut.
    desktopFires(QStringLiteral("Activated"));
    ASSERT_TRUE(waitFor([&] { return settled.back() == KeySourceKind::portalShortcut; }))
        << "the chord arrived through the retry's session";
    EXPECT_EQ(received.snapshot(), (std::vector<RawKeyEvent>{{KEY_RIGHTALT, 1}}));
    EXPECT_EQ(portalShortcutWait(), PortalShortcutWait::none);
    EXPECT_EQ(everywhere(), 1);
    // Every hold after it is heard whole, through the retry's session.
    desktopFires(QStringLiteral("Deactivated"));
    ASSERT_TRUE(waitFor([&] { return received.snapshot().size() == 2U; }));
    for (std::size_t hold = 1; hold < 10; ++hold) {
        desktopFires(QStringLiteral("Activated"));
        ASSERT_TRUE(waitFor([&] { return received.snapshot().size() == 2 * hold + 1; })) << "hold " << hold;
        desktopFires(QStringLiteral("Deactivated"));
        ASSERT_TRUE(waitFor([&] { return received.snapshot().size() == 2 * hold + 2; })) << "hold " << hold;
    }
    EXPECT_EQ(received.snapshot().back(), (RawKeyEvent{KEY_RIGHTALT, 0}));
    EXPECT_EQ(everywhere(), 1);
    EXPECT_TRUE(outcome.lostSoFar().empty()) << "the owner never heard of a loss";
    stopWhileSpinning(*source);
    setGlobalShortcutsAvailable(false);
    qunsetenv("XDG_SESSION_TYPE");
}

// A portal that was too late for the start is asked again, and each try
// whose answer is no binding is followed by the next, a refusal as well as
// silence: the late portal may still hold what the start left behind. Once
// the tries are used up, the start settles on the X11 windows again (so the
// user is told the limit is no longer one for now). A binding alone leaves
// the X11 windows to XInput 2 until the desktop delivers the chord.
TEST_F(PortalKeyboardTest, APortalAskedAgainIsAskedUntilItBindsOrTheTriesAreUsedUp) {
    SKIP_UNLESS_X11_STANDS_IN();
    struct Case {
        const char* name;
        unsigned refusedRetries;
        PortalShortcutWait wait;
        std::size_t sessions; // CreateSession calls: the start's and the retries'
    };
    const Case cases[] = {
        {"the first retry is refused, the second binds", 1, PortalShortcutWait::unproven, 3},
        {"every retry is refused", 99, PortalShortcutWait::gaveUp, 4},
    };
    qputenv("XDG_SESSION_TYPE", "wayland");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start's session request is answered never: the portal is late.
        portal_->configure([](FakePortal::Setup& setup) {
            setup.holdResponses = true;
            setup.refuseSessions = 0;
        });
        const std::size_t sessionsBefore = portal_->callCount(QStringLiteral("CreateSession"));
        PortalShortcutRetry retry;
        retry.settleBound = 400ms;
        retry.delays = {300ms, 300ms, 300ms};
        std::vector<KeySourceKind> settled; // told on this (the main) thread
        auto source = makeLateBoundSystemKeySource(
            chordOf({KEY_RIGHTALT}, QStringLiteral("ISO_Level3_Shift")),
            [&settled](KeySourceKind kind) { settled.push_back(kind); }, retry);
        Outcome outcome;
        Received received;
        ASSERT_TRUE(startWhileSpinning(*source, received.handler(), outcome.lostHandler()));
        ASSERT_TRUE(waitFor([&] { return !settled.empty(); }));
        EXPECT_TRUE(portalShortcutAskedAgain());
        // From now on it answers, refusing the first tries.
        portal_->configure([&c](FakePortal::Setup& setup) {
            setup.holdResponses = false;
            setup.refuseSessions = c.refusedRetries;
        });
        ASSERT_TRUE(waitFor([&] { return portalShortcutWait() == c.wait && settled.size() == 2; }));
        EXPECT_EQ(settled, (std::vector<KeySourceKind>{KeySourceKind::xinput2, KeySourceKind::xinput2}));
        EXPECT_EQ(portal_->callCount(QStringLiteral("CreateSession")) - sessionsBefore, c.sessions);
        EXPECT_TRUE(outcome.lostSoFar().empty()) << "the owner never heard of a loss";
        EXPECT_EQ(source->bindsChord(), c.wait == PortalShortcutWait::unproven);
        QThread::msleep(400);
        QCoreApplication::processEvents();
        EXPECT_EQ(settled.size(), 2U) << "nothing more after the last answer";
        stopWhileSpinning(*source);
        setGlobalShortcutsAvailable(false);
    }
    qunsetenv("XDG_SESSION_TYPE");
}

// While the binding waits for the desktop's user to answer (a dialog of its
// own), XInput 2 hears the X11 windows, and a held key counts for the
// hotkey's key-state repair; the wait is told as one for the user. After the
// binding XInput 2 is still heard until the portal has delivered the chord:
// a press both report counts once, and from then on only the portal is heard.
TEST_F(PortalKeyboardTest, XInput2HearsTheX11WindowsUntilTheBoundPortalDeliversAndNeverBesideIt) {
    SKIP_UNLESS_X11_STANDS_IN();
    qputenv("XDG_SESSION_TYPE", "wayland");
    portal_->configure([](FakePortal::Setup& setup) { setup.holdBind = true; });
    PortalShortcutRetry retry;
    retry.settleBound = 400ms;
    std::vector<KeySourceKind> settled; // told on this (the main) thread
    auto source = makeLateBoundSystemKeySource(
        chordOf({KEY_RIGHTALT}, QStringLiteral("ISO_Level3_Shift")),
        [&settled](KeySourceKind kind) { settled.push_back(kind); }, retry);
    Outcome outcome;
    Received received;
    ASSERT_TRUE(startWhileSpinning(*source, received.handler(), outcome.lostHandler()));
    ASSERT_TRUE(waitFor([&] { return portal_->heldResponses() == 1; })) << "the binding waits";
    ASSERT_TRUE(waitFor([&] { return !settled.empty(); }));
    EXPECT_EQ(settled, std::vector<KeySourceKind>{KeySourceKind::xinput2}) << "the X11 windows meanwhile";
    EXPECT_EQ(portalShortcutWait(), PortalShortcutWait::userAsked);

    // A press and release in an X11 window, then the chord held.
    ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, true));
    ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, false));
    ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, true));
    std::vector<RawKeyEvent> all{{KEY_RIGHTALT, 1}, {KEY_RIGHTALT, 0}, {KEY_RIGHTALT, 1}};
    ASSERT_TRUE(waitFor([&] { return received.snapshot().size() >= all.size(); }));
    EXPECT_EQ(received.snapshot(), all);
    EXPECT_TRUE(source->isKeyDown(KEY_RIGHTALT)) << "the hold is not repaired away";

    // The user agrees while the chord is held: XInput 2 is still heard.
    EXPECT_EQ(portal_->releaseResponses(*bus_), 1U);
    ASSERT_TRUE(waitFor([&] { return settled.size() == 2; }));
    EXPECT_EQ(settled.back(), KeySourceKind::portalShortcut);
    ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, false));
    all.push_back({KEY_RIGHTALT, 0});
    ASSERT_TRUE(waitFor([&] { return received.snapshot().size() >= all.size(); }));
    EXPECT_EQ(received.snapshot(), all) << "the release heard in the X11 window";

    // The next press: the X server sees it and the desktop reports it. One press.
    ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, true));
    emitShortcut(QStringLiteral("Activated"), boundSession());
    all.push_back({KEY_RIGHTALT, 1});
    ASSERT_TRUE(waitFor([&] { return received.snapshot().size() >= all.size(); }));
    // The delivery settles the hotkey on the portal (told again).
    ASSERT_TRUE(waitFor([&] { return settled.size() == 3; }));
    EXPECT_EQ(settled.back(), KeySourceKind::portalShortcut);
    // From now on only the portal: its deactivation ends the hold.
    ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, false));
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(received.snapshot(), all) << "one press, and XInput 2's release no longer heard";
    emitShortcut(QStringLiteral("Deactivated"), boundSession());
    all.push_back({KEY_RIGHTALT, 0});
    ASSERT_TRUE(waitFor([&] { return received.snapshot().size() >= all.size(); }));
    ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, true));
    ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, false));
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(received.snapshot(), all);
    EXPECT_EQ(portalShortcutWait(), PortalShortcutWait::none);
    EXPECT_TRUE(outcome.lostSoFar().empty());
    stopWhileSpinning(*source);
    setGlobalShortcutsAvailable(false);
    qunsetenv("XDG_SESSION_TYPE");
}

// A binding whose activations never reach this process (a front end that
// passes nothing on): a press heard in an X11 window that the portal does not
// deliver within the proof wait settles the hotkey on the X11 windows, said
// once, and XInput 2 goes on hearing them. A delivery after all ends that.
TEST_F(PortalKeyboardTest, ABindingThatNeverDeliversLeavesTheX11WindowsHeardAndIsSaid) {
    SKIP_UNLESS_X11_STANDS_IN();
    qputenv("XDG_SESSION_TYPE", "wayland");
    portal_->configure([](FakePortal::Setup& setup) { setup.dropActivations = true; });
    PortalShortcutRetry retry;
    retry.settleBound = 400ms;
    retry.proofWait = 500ms;
    std::vector<KeySourceKind> settled; // told on this (the main) thread
    auto source = makeLateBoundSystemKeySource(
        chordOf({KEY_RIGHTALT}, QStringLiteral("ISO_Level3_Shift")),
        [&settled](KeySourceKind kind) { settled.push_back(kind); }, retry);
    Outcome outcome;
    Received received;
    ASSERT_TRUE(startWhileSpinning(*source, received.handler(), outcome.lostHandler()));
    ASSERT_TRUE(waitFor([&] { return !settled.empty(); }));
    EXPECT_EQ(settled, std::vector<KeySourceKind>{KeySourceKind::portalShortcut});

    for (int press = 0; press < 10; ++press) {
        ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, true));
        desktopFires(QStringLiteral("Activated"));
        ASSERT_TRUE(waitFor([&] { return received.snapshot().size() == 2U * press + 1; }));
        QThread::msleep(600);
        QCoreApplication::processEvents();
        ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, false));
        desktopFires(QStringLiteral("Deactivated"));
        ASSERT_TRUE(waitFor([&] { return received.snapshot().size() == 2U * press + 2; }))
            << "the X11 window heard, press " << press;
    }
    ASSERT_TRUE(waitFor([&] { return settled.size() >= 2; }));
    EXPECT_EQ(settled, (std::vector<KeySourceKind>{KeySourceKind::portalShortcut, KeySourceKind::xinput2}))
        << "said once";
    EXPECT_EQ(portalShortcutWait(), PortalShortcutWait::notDelivered);

    // The desktop delivers after all.
    portal_->configure([](FakePortal::Setup& setup) { setup.dropActivations = false; });
    desktopFires(QStringLiteral("Activated"));
    ASSERT_TRUE(waitFor([&] { return settled.size() == 3; }));
    EXPECT_EQ(settled.back(), KeySourceKind::portalShortcut);
    EXPECT_EQ(portalShortcutWait(), PortalShortcutWait::none);
    EXPECT_TRUE(outcome.lostSoFar().empty());
    stopWhileSpinning(*source);
    setGlobalShortcutsAvailable(false);
    qunsetenv("XDG_SESSION_TYPE");
}

TEST(PortalShortcutTriggerTest, ModifiersByNameThenTheKeyOrTheLoneModifiersKeysym) {
    qputenv("XKB_DEFAULT_LAYOUT", "us");
    struct Case {
        std::vector<std::uint16_t> modifiers;
        std::optional<std::uint16_t> key;
        const char* expected;
    };
    const Case cases[] = {
        {{KEY_RIGHTALT}, std::nullopt, "ISO_Level3_Shift"},
        {{KEY_LEFTCTRL, KEY_RIGHTALT}, std::nullopt, "CTRL+ISO_Level3_Shift"},
        {{KEY_RIGHTMETA}, std::nullopt, "Super_R"},
        {{KEY_LEFTCTRL, KEY_LEFTSHIFT}, KEY_D, "CTRL+SHIFT+d"},
        {{KEY_LEFTCTRL, KEY_RIGHTCTRL}, KEY_F5, "CTRL+F5"},
        {{KEY_LEFTMETA}, KEY_SPACE, "LOGO+space"},
        {{KEY_FN}, std::nullopt, ""},
        {{KEY_FN}, KEY_A, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(portalShortcutTrigger(c.modifiers, c.key).toStdString(), c.expected);
    }
    // The session's layout names the keys where it can: right Alt on a US
    // layout, the German layout's Z where the US one has Y.
    const KeysymNamer session = [](std::uint16_t code) {
        return code == KEY_RIGHTALT ? QStringLiteral("Alt_R")
               : code == KEY_Y      ? QStringLiteral("z")
                                    : QString();
    };
    EXPECT_EQ(portalShortcutTrigger({KEY_RIGHTALT}, std::nullopt, session), QStringLiteral("Alt_R"));
    EXPECT_EQ(portalShortcutTrigger({KEY_LEFTCTRL}, KEY_Y, session), QStringLiteral("CTRL+z"));
    EXPECT_EQ(portalShortcutTrigger({KEY_LEFTCTRL}, KEY_B, session), QStringLiteral("CTRL+b"));
}

TEST_F(PortalKeyboardTest, TheSessionOpensBeforeThePasteAndThePasteArrivesAsKeycodes) {
    portal_->configure([](FakePortal::Setup& setup) { setup.holdResponses = true; });
    auto keystroke = makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), {});
    EXPECT_EQ(keystroke->state(), PasteKeystrokeState::closed);
    EXPECT_FALSE(keystroke->post(PasteShortcut::ctrlV)) << "nothing is open to send through";
    keystroke->prepare();
    EXPECT_EQ(keystroke->state(), PasteKeystrokeState::opening);
    EXPECT_FALSE(keystroke->post(PasteShortcut::ctrlV)) << "a paste before the session is open is not sent";
    // The desktop answers step by step (its user may take a while over Start).
    while (keystroke->state() == PasteKeystrokeState::opening) {
        ASSERT_TRUE(waitFor([&] {
            return portal_->heldResponses() > 0 || keystroke->state() != PasteKeystrokeState::opening;
        }));
        portal_->releaseResponses(*bus_);
    }
    ASSERT_EQ(keystroke->state(), PasteKeystrokeState::ready);
    EXPECT_TRUE(portal_->keys().empty()) << "nothing posted before the session was open is typed later";

    EXPECT_TRUE(keystroke->post(PasteShortcut::ctrlShiftV));
    const std::vector<std::pair<int, unsigned>> expected{
        {KEY_LEFTCTRL, 1}, {KEY_LEFTSHIFT, 1}, {KEY_V, 1}, {KEY_V, 0}, {KEY_LEFTSHIFT, 0}, {KEY_LEFTCTRL, 0}};
    EXPECT_EQ(portal_->keys(), expected);
    const auto select = portal_->lastCall(QStringLiteral("SelectDevices"));
    ASSERT_TRUE(select);
    const QVariantMap options = FakePortal::mapOf(select->arguments.value(1));
    EXPECT_EQ(options.value(QStringLiteral("types")).toUInt(), 1U) << "the keyboard only";
    EXPECT_FALSE(options.contains(QStringLiteral("persist_mode"))) << "version 1 cannot persist";

    // One session for the run: the next paste goes straight out.
    keystroke->prepare();
    EXPECT_EQ(keystroke->state(), PasteKeystrokeState::ready);
    EXPECT_TRUE(keystroke->post(PasteShortcut::ctrlV));
    EXPECT_EQ(portal_->keys().size(), 10U);
    EXPECT_EQ(portal_->callCount(QStringLiteral("CreateSession")), 1U);
}

TEST_F(PortalKeyboardTest, APersistingPortalGetsTheKeptTokenAndItsNewOneIsKept) {
    portal_->configure([](FakePortal::Setup& setup) {
        setup.remoteDesktopVersion = 2;
        setup.restoreTokenToHand = QStringLiteral("token-2");
    });
    QString saved;
    std::mutex savedMutex;
    PortalTokenStore tokens;
    tokens.load = [] { return std::optional<QString>(QStringLiteral("token-1")); };
    tokens.save = [&](const QString& token) {
        std::lock_guard guard(savedMutex);
        saved = token;
    };
    auto keystroke = makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), tokens);
    keystroke->prepare();
    ASSERT_TRUE(waitFor([&] { return keystroke->state() == PasteKeystrokeState::ready; }));
    const auto select = portal_->lastCall(QStringLiteral("SelectDevices"));
    ASSERT_TRUE(select);
    const QVariantMap options = FakePortal::mapOf(select->arguments.value(1));
    EXPECT_EQ(options.value(QStringLiteral("persist_mode")).toUInt(), 2U);
    EXPECT_EQ(options.value(QStringLiteral("restore_token")).toString(), QStringLiteral("token-1"));
    std::lock_guard guard(savedMutex);
    EXPECT_EQ(saved, QStringLiteral("token-2"));
    EXPECT_TRUE(portal_->keys().empty()) << "opening alone types nothing";
}

// A dialog the user does not answer (it may have opened where nobody sees
// it) is closed once a paste stops waiting for it, and the session with it:
// the next paste asks again with a new dialog instead of waiting behind the
// old one; a paste that was already waiting behind it does not.
TEST_F(PortalKeyboardTest, AConsentDialogLeftUnansweredIsClosedAndTheNextPasteAsksAgain) {
    EXPECT_EQ(makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), {})->openingLimit(),
              remoteDesktopConsentWait)
        << "a paste waits as long as the dialog is left open";
    EXPECT_EQ(remoteDesktopConsentWait, 120s);

    portal_->configure([](FakePortal::Setup& setup) { setup.startUnanswered = true; });
    constexpr auto consentWait = 800ms;
    auto keystroke = makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), {}, consentWait);
    EXPECT_EQ(keystroke->openingLimit(), consentWait);
    const auto prepared = std::chrono::steady_clock::now();
    keystroke->prepare();
    const auto askedWhileOpen = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return keystroke->state() != PasteKeystrokeState::opening; }));
    EXPECT_GE(std::chrono::steady_clock::now() - prepared, consentWait) << "the user had the whole wait";
    EXPECT_EQ(portal_->callCount(QStringLiteral("Start")), 1U);
    EXPECT_EQ(keystroke->state(), PasteKeystrokeState::closed) << "no answer is not a no";
    EXPECT_FALSE(keystroke->post(PasteShortcut::ctrlV));

    // The Start request and its session are withdrawn: the dialog goes away.
    const auto start = portal_->lastCall(QStringLiteral("Start"));
    ASSERT_TRUE(start);
    const QString token =
        FakePortal::mapOf(start->arguments.value(2)).value(QStringLiteral("handle_token")).toString();
    ASSERT_FALSE(token.isEmpty());
    const QString session = start->arguments.value(0).value<QDBusObjectPath>().path();
    ASSERT_TRUE(requestClosed(token)) << "the request of the unanswered dialog is closed";
    ASSERT_TRUE(sessionClosed(session)) << "its session is closed";

    // A paste asked for while that dialog was open, which waited behind it,
    // does not bring it back.
    keystroke->prepareFor(askedWhileOpen);
    EXPECT_EQ(keystroke->state(), PasteKeystrokeState::closed);
    EXPECT_EQ(portal_->callCount(QStringLiteral("CreateSession")), 1U) << "no new dialog";

    // The next paste asks again, and this time the user answers.
    portal_->configure([](FakePortal::Setup& setup) { setup.startUnanswered = false; });
    keystroke->prepare();
    EXPECT_EQ(keystroke->state(), PasteKeystrokeState::opening);
    ASSERT_TRUE(waitFor([&] { return keystroke->state() != PasteKeystrokeState::opening; }));
    EXPECT_EQ(keystroke->state(), PasteKeystrokeState::ready);
    EXPECT_EQ(portal_->callCount(QStringLiteral("CreateSession")), 2U);
    EXPECT_EQ(portal_->callCount(QStringLiteral("Start")), 2U) << "a new dialog";
    EXPECT_TRUE(keystroke->post(PasteShortcut::ctrlV));
    EXPECT_EQ(portal_->keys().size(), 4U);
}

// The dialog's time is the paste's: a portal slow to open the session leaves
// the user only what is left of the wait, so no dialog stays open after the
// paste gave up (the next one would find the session still opening and fail
// without asking). A wait used up before the dialog asks nobody.
TEST_F(PortalKeyboardTest, ASlowPortalLeavesTheDialogOnlyWhatIsLeftOfThePastesWait) {
    constexpr auto consentWait = 800ms;
    portal_->startLate(consentWait + 700ms);
    auto keystroke = makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), {}, consentWait);
    keystroke->prepare();
    ASSERT_TRUE(waitFor([&] { return keystroke->state() != PasteKeystrokeState::opening; }));
    EXPECT_EQ(keystroke->state(), PasteKeystrokeState::closed);
    EXPECT_EQ(portal_->callCount(QStringLiteral("SelectDevices")), 1U);
    EXPECT_EQ(portal_->callCount(QStringLiteral("Start")), 0U) << "no dialog after the paste gave up";

    // The next paste asks, with the portal running now.
    keystroke->prepare();
    ASSERT_TRUE(waitFor([&] { return keystroke->state() != PasteKeystrokeState::opening; }));
    EXPECT_EQ(keystroke->state(), PasteKeystrokeState::ready);
    EXPECT_EQ(portal_->callCount(QStringLiteral("Start")), 1U);
}

// A portal too slow even to take the request for the dialog in the paste's
// time would still open that dialog afterwards, with no paste waiting for it:
// the request is withdrawn when the paste gives up, not only its session
// (GNOME leaves a dialog open whose session alone was closed).
TEST_F(PortalKeyboardTest, ADialogRequestThePortalTookTooLateForIsWithdrawn) {
    constexpr auto consentWait = 800ms;
    portal_->configure([&](FakePortal::Setup& setup) {
        setup.startCallDelay = consentWait + 1000ms;
        setup.startUnanswered = true;
    });
    auto keystroke = makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), {}, consentWait);
    keystroke->prepare();
    ASSERT_TRUE(waitFor([&] { return keystroke->state() != PasteKeystrokeState::opening; }));
    EXPECT_EQ(keystroke->state(), PasteKeystrokeState::closed);
    const auto start = portal_->lastCall(QStringLiteral("Start"));
    ASSERT_TRUE(start);
    const QString token =
        FakePortal::mapOf(start->arguments.value(2)).value(QStringLiteral("handle_token")).toString();
    ASSERT_FALSE(token.isEmpty());
    EXPECT_TRUE(requestClosed(token)) << "the request for the dialog is withdrawn";
}

// A dialog answered only after the paste stopped waiting (a desktop busy
// elsewhere opened it after the request was closed): its request and session
// are closed, and the user's "yes" is not lost. A grant the portal hands over
// to keep opens the next session without asking; where there is none, the
// next paste asks again and its notice says why. Either way the next paste,
// one asked for while the dialog was open included, is not refused.
TEST_F(PortalKeyboardTest, AConsentGivenAfterThePasteStoppedWaitingIsNotLost) {
    struct Case {
        const char* name;
        unsigned version;
        QString tokenToHand;
        bool kept;
    };
    const Case cases[] = {
        {"a portal that cannot keep a grant", 1, QString(), false},
        {"a portal that hands over a grant to keep", 2, QStringLiteral("late-token"), true},
    };
    const QByteArray desktopBefore = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME"); // the desktop whose dialog the notice names
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal_->configure([&](FakePortal::Setup& setup) {
            setup.remoteDesktopVersion = c.version;
            setup.restoreTokenToHand = c.tokenToHand;
            setup.holdStart = true;
        });
        std::mutex savedMutex;
        QString saved;
        PortalTokenStore tokens;
        tokens.save = [&](const QString& token) {
            std::lock_guard guard(savedMutex);
            saved = token;
        };
        tokens.load = [&]() -> std::optional<QString> {
            std::lock_guard guard(savedMutex);
            return saved.isEmpty() ? std::nullopt : std::optional<QString>(saved);
        };
        test::LogCapture logged;
        constexpr auto consentWait = 800ms;
        auto keystroke = makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), tokens, consentWait);
        const QString askNotice = keystroke->openingNotice();
        keystroke->prepare();
        const auto askedWhileOpen = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitFor([&] { return keystroke->state() != PasteKeystrokeState::opening; }));
        ASSERT_EQ(keystroke->state(), PasteKeystrokeState::closed);
        const auto start = portal_->lastCall(QStringLiteral("Start"));
        ASSERT_TRUE(start);
        const QString token =
            FakePortal::mapOf(start->arguments.value(2)).value(QStringLiteral("handle_token")).toString();
        const QString session = start->arguments.value(0).value<QDBusObjectPath>().path();
        EXPECT_TRUE(requestClosed(token)) << "the request is closed";
        EXPECT_TRUE(sessionClosed(session)) << "its session is closed";

        // The user says yes in the dialog that outlived its request.
        ASSERT_EQ(portal_->releaseResponses(*bus_), 1U);
        ASSERT_TRUE(waitFor([&] {
            const auto lines = logged.lines();
            return std::ranges::any_of(lines, [](const test::LogCapture::Line& line) {
                return line.message.contains(
                    QStringLiteral("allowed the keyboard after the paste had stopped"));
            });
        })) << "the late answer is heard";
        {
            std::lock_guard guard(savedMutex);
            EXPECT_EQ(saved, c.kept ? c.tokenToHand : QString());
        }
        if (c.kept) {
            EXPECT_EQ(keystroke->openingNotice(), askNotice);
        } else {
            EXPECT_NE(keystroke->openingNotice(), askNotice);
            EXPECT_TRUE(keystroke->openingNotice().contains(QStringLiteral("zu spät")));
        }

        // The next paste, even one from while the dialog was open, opens a session.
        portal_->configure([](FakePortal::Setup& setup) { setup.holdStart = false; });
        const std::size_t sessions = portal_->callCount(QStringLiteral("CreateSession"));
        keystroke->prepareFor(askedWhileOpen);
        EXPECT_EQ(keystroke->state(), PasteKeystrokeState::opening) << "not refused";
        ASSERT_TRUE(waitFor([&] { return keystroke->state() != PasteKeystrokeState::opening; }));
        EXPECT_EQ(keystroke->state(), PasteKeystrokeState::ready);
        EXPECT_EQ(portal_->callCount(QStringLiteral("CreateSession")), sessions + 1);
        const auto select = portal_->lastCall(QStringLiteral("SelectDevices"));
        ASSERT_TRUE(select);
        EXPECT_EQ(
            FakePortal::mapOf(select->arguments.value(1)).value(QStringLiteral("restore_token")).toString(),
            c.kept ? c.tokenToHand : QString())
            << "the kept grant goes with the next session";
        EXPECT_TRUE(keystroke->post(PasteShortcut::ctrlV));
        portal_->clearKeys();
    }
    qputenv("XDG_CURRENT_DESKTOP", desktopBefore);
}

// A refusal sends nothing. The user's own "no" is kept for the run (asking at
// every dictation would bring the dialog back each time); a request the
// desktop ended, or a portal without RemoteDesktop, is asked again.
TEST_F(PortalKeyboardTest, ARefusedSessionSendsNothingAndOnlyTheUsersNoIsKept) {
    struct Case {
        const char* name;
        unsigned remoteDesktopVersion;
        unsigned startResponse;
        PasteKeystrokeState refused;
    };
    const Case cases[] = {
        {"the user declined", 1, 1, PasteKeystrokeState::declined},
        {"the desktop ended the request", 1, 2, PasteKeystrokeState::closed},
        {"the portal offers no RemoteDesktop", 0, 0, PasteKeystrokeState::closed},
    };
    for (const Case& c : cases) {
        portal_->configure([&](FakePortal::Setup& setup) {
            setup.remoteDesktopVersion = c.remoteDesktopVersion;
            setup.startResponse = c.startResponse;
        });
        const std::size_t sessionsBefore = portal_->callCount(QStringLiteral("CreateSession"));
        auto keystroke = makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), {});
        keystroke->prepare();
        ASSERT_TRUE(waitFor([&] { return keystroke->state() != PasteKeystrokeState::opening; })) << c.name;
        EXPECT_EQ(keystroke->state(), c.refused) << c.name;
        EXPECT_FALSE(keystroke->post(PasteShortcut::ctrlV)) << c.name;
        EXPECT_TRUE(portal_->keys().empty()) << c.name;
        keystroke->prepare();
        if (c.refused == PasteKeystrokeState::declined) {
            EXPECT_EQ(keystroke->state(), PasteKeystrokeState::declined) << c.name;
            EXPECT_FALSE(keystroke->reachesFocusedWindow()) << c.name;
        } else {
            EXPECT_EQ(keystroke->state(), PasteKeystrokeState::opening) << c.name;
        }
        ASSERT_TRUE(waitFor([&] { return keystroke->state() != PasteKeystrokeState::opening; })) << c.name;
        const std::size_t sessionsMade =
            c.remoteDesktopVersion == 0 ? 0U : (c.refused == PasteKeystrokeState::declined ? 1U : 2U);
        EXPECT_EQ(portal_->callCount(QStringLiteral("CreateSession")) - sessionsBefore, sessionsMade)
            << c.name;
    }
}

TEST_F(PortalKeyboardTest, ASessionThePortalEndsOrThatTakesNoKeysIsReopenedForTheNextPaste) {
    struct Case {
        const char* name;
        std::function<void(const QString& session)> end;
        bool endIsSignalled; // else the first key the portal does not take shows it
    };
    const Case cases[] = {
        {"the portal closed the session", [this](const QString& session) { closeSession(session); }, true},
        {"the portal left the bus",
         [this](const QString&) {
             ASSERT_TRUE(bus_->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop")));
         },
         true},
        {"the portal takes no more keys",
         [this](const QString&) {
             portal_->configure([](FakePortal::Setup& setup) { setup.refuseKeys = true; });
         },
         false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(bus_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")) ||
                    bus_->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")));
        portal_->configure([](FakePortal::Setup& setup) { setup.refuseKeys = false; });
        auto keystroke = makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), {});
        keystroke->prepare();
        ASSERT_TRUE(waitFor([&] { return keystroke->state() == PasteKeystrokeState::ready; })) << c.name;
        const auto started = portal_->lastCall(QStringLiteral("Start"));
        ASSERT_TRUE(started) << c.name;
        c.end(started->arguments.value(0).value<QDBusObjectPath>().path());
        if (c.endIsSignalled) {
            EXPECT_TRUE(waitFor([&] { return keystroke->state() == PasteKeystrokeState::closed; })) << c.name;
        } else {
            EXPECT_FALSE(keystroke->post(PasteShortcut::ctrlV)) << c.name;
            EXPECT_EQ(keystroke->state(), PasteKeystrokeState::closed) << c.name;
        }
        EXPECT_FALSE(keystroke->post(PasteShortcut::ctrlV)) << c.name;
        EXPECT_TRUE(portal_->keys().empty()) << c.name;

        // The next paste gets a new session.
        ASSERT_TRUE(bus_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")) ||
                    bus_->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")));
        portal_->configure([](FakePortal::Setup& setup) { setup.refuseKeys = false; });
        const std::size_t sessions = portal_->callCount(QStringLiteral("CreateSession"));
        keystroke->prepare();
        ASSERT_TRUE(waitFor([&] { return keystroke->state() == PasteKeystrokeState::ready; })) << c.name;
        EXPECT_EQ(portal_->callCount(QStringLiteral("CreateSession")), sessions + 1) << c.name;
        EXPECT_TRUE(keystroke->post(PasteShortcut::ctrlV)) << c.name;
        EXPECT_EQ(portal_->keys().size(), 4U) << c.name;
        portal_->clearKeys();
    }
}

} // namespace
} // namespace wf
