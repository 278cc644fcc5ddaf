/*
 * Checks that turning the API setting on, off or to another port ends in the right server state,
 * banner, log event and stored token. A settings write calls a change handler, which sets the
 * supervisor to work; it reads the token, probes the port and starts or stops the server, partly
 * later, so the tests spin the event loop until it is idle and then assert. Some tests use a fake
 * server to count starts and raise failures, others a real one on loopback ports. The supervisor
 * must be destroyed before the server it holds by reference. The last test checks the
 * application's own settings adapter.
 */
#include "EgressAPI/EgressAPISupervisor.h"
#include "EgressAPI/EgressTokenStore.h"
#include "EgressServerTestSupport.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/EventLog.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wf {
namespace {

// Settings held in memory; a different value calls the handler at once, as
// the settings object does.
class MemorySettings final : public EgressSettingsAccess {
public:
    EgressAPISettings value;
    bool tlsPending = false;
    std::function<void(const EgressAPISettings&)> handler;

    EgressAPISettings read() const override { return value; }
    // Port, mode and authentication are kept, so switching on later can use the same values. When
    // the API is already off, write() sees no difference and the handler stays quiet.
    void switchOff() override {
        EgressAPISettings next = value;
        next.enabled = false;
        write(next);
    }
    // Two writes, port first, so that no handler call ever shows the API on at the old port. From
    // off at 8765, switchOnAt(9100) reports off at 9100, then on at 9100. When already on, the
    // first write reports the new port and the second changes nothing, which makes one call.
    void switchOnAt(std::uint16_t port) override {
        EgressAPISettings next = value;
        next.port = port;
        write(next);
        next.enabled = true;
        write(next);
    }
    void write(const EgressAPISettings& next) {
        // An equal value ends here. This also stops recursion when a handler writes back the value
        // that is already set.
        if (next == value) {
            return;
        }
        // Stored before the handler runs, so a handler that calls read() sees the new value. The
        // handler receives a reference to this same member, so a nested write, such as
        // switchOff(), changes what it sees too.
        value = next;
        // No handler is set until setChangeHandler() is called; writes before that only store the
        // value.
        if (handler) {
            handler(value);
        }
    }
    void setChangeHandler(std::function<void(const EgressAPISettings&)> h) override {
        handler = std::move(h);
    }
    // Reads and clears the flag in one step, so the notice can be claimed once: a second call
    // returns false.
    bool consumeTLSRemovalInfoPending() override { return std::exchange(tlsPending, false); }
};

// A server that records starts and can be made to fail.
class FakeServer final : public EgressServerControl {
public:
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::optional<std::uint16_t> lastPort;

    // Succeeds on each call, and the new state is set without emitting stateChanged. The only
    // signal this fake raises comes from fail(), so a test decides exactly when the supervisor
    // hears of a failure.
    std::expected<void, EgressServerError> start(std::uint16_t port, EgressAccessMode mode,
                                                 EgressAuthenticationMode auth) override {
        ++starts;
        lastPort = port;
        state_ = EgressAPIServerState::running(port, mode, auth == EgressAuthenticationMode::bearerToken);
        return {};
    }
    void stop() override {
        ++stops;
        state_ = EgressAPIServerState::stopped();
    }
    EgressAPIServerState state() const override { return state_; }
    // Mimics a listener that dies after a good start. The state is set before the signal, so a
    // slot that asks state() already gets the failure.
    void fail(const QString& message) {
        state_ = EgressAPIServerState::failed(message);
        Q_EMIT stateChanged(state_);
    }

private:
    EgressAPIServerState state_;
};

// Wires a supervisor to an in-memory keychain, in-memory settings and a list of banners. The
// supervisor is declared last and so destroyed first, while the banner list its callback writes to
// still exists. That callback captures this, so a Harness must stay where it was built.
struct Harness {
    std::shared_ptr<test::MemoryKeychain> keychain = std::make_shared<test::MemoryKeychain>();
    std::shared_ptr<EgressTokenStore> tokens = std::make_shared<EgressTokenStore>(keychain);
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    std::vector<EgressBanner> banners;
    std::unique_ptr<EgressAPISupervisor> supervisor;

    explicit Harness(EgressServerControl& server,
                     EgressAPISupervisor::Options options = EgressAPISupervisor::Options()) {
        make(server, std::move(options));
    }
    // For tests with a real server, which needs this harness's tokens before it can be built. The
    // supervisor stays null until make() is called, so settle() and enable() must wait for that.
    Harness() { test::ensureApp(); }
    void make(EgressServerControl& server,
              EgressAPISupervisor::Options options = EgressAPISupervisor::Options()) {
        test::ensureApp();
        supervisor = std::make_unique<EgressAPISupervisor>(
            server, tokens, [this](const EgressBanner& banner) { banners.push_back(banner); },
            std::move(options));
    }
    // Runs the event loop until the supervisor has no work left. The fatal assertion returns only
    // from this function; after a timeout the calling test carries on and its own checks run as
    // well.
    void settle() {
        ASSERT_TRUE(test::spinUntil([&] { return supervisor->isIdle(); }));
    }
    // The write reaches the supervisor only after attach() and only if some field differs from the
    // current settings; otherwise this just waits for idle.
    void enable(std::uint16_t port, EgressAccessMode mode = EgressAccessMode::loopback,
                EgressAuthenticationMode auth = EgressAuthenticationMode::bearerToken) {
        settings->write({true, port, mode, auth});
        settle();
    }
};

TEST(EgressAPISupervisor, BusyPortIsNamedAndTheFreePortActionMovesOn) {
    test::ensureApp();
    auto hub = std::make_shared<EgressEventHub>();
    // The harness comes before the server because the server takes its token store. Locals are
    // destroyed in reverse order, so the server would go first; that is why the supervisor is
    // reset by hand at the end.
    Harness h;
    EgressAPIServer server(hub, h.tokens);
    h.make(server);
    h.supervisor->attach(h.settings);
    h.settle();
    test::LoopbackListener busy;
    test::EventLog log;

    // The listener belongs to this test process, which is why the banner must name the process id
    // given by getpid().
    h.enable(busy.port);
    EXPECT_FALSE(h.settings->value.enabled);
    EXPECT_EQ(server.state(), EgressAPIServerState::stopped());
    ASSERT_EQ(h.banners.size(), 1U);
    const QString expected = QStringLiteral("Port %1 ist bereits belegt (belegt von ").arg(busy.port);
    EXPECT_TRUE(h.banners[0].message.startsWith(expected)) << h.banners[0].message.toStdString();
    EXPECT_TRUE(h.banners[0].message.endsWith(
        QStringLiteral(" (PID %1)). Externe API wurde nicht gestartet.").arg(::getpid())));
    EXPECT_EQ(h.banners[0].kind, EgressBanner::Kind::error);
    EXPECT_EQ(h.banners[0].duration, std::chrono::seconds(14));
    EXPECT_EQ(h.banners[0].actionLabel, QStringLiteral("Freien Port suchen"));
    EXPECT_EQ(log.withEvent(QStringLiteral("egressApi.portProbe.occupied")).size(), 1U);

    // Calls the action as a click on the banner's button would. It has to find a port, write it to
    // the settings and bring the server up there.
    h.banners[0].action();
    ASSERT_TRUE(test::spinUntil([&] { return h.banners.size() == 2; }));
    h.settle();
    ASSERT_TRUE(h.settings->value.enabled);
    // The free port is not known beforehand. It is read from the settings, and the banner, the
    // server state and the health request must then all agree with it.
    const std::uint16_t moved = h.settings->value.port;
    EXPECT_NE(moved, busy.port);
    EXPECT_EQ(h.banners[1].message,
              QStringLiteral("Port %1 war belegt — externe API läuft jetzt auf Port %2.")
                  .arg(busy.port)
                  .arg(moved));
    EXPECT_EQ(server.state(), EgressAPIServerState::running(moved, EgressAccessMode::loopback, true));
    // The request carries no token although bearer authentication is on: the health path answers
    // without one.
    EXPECT_EQ(
        test::runCurl({QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1/api/v1/health").arg(moved)}),
        QByteArray(R"({"status":"ok"})"));
    h.supervisor.reset(); // before the server it drives
}

TEST(EgressAPISupervisor, AStartThatThrowsSwitchesOffWithoutARestart) {
    // Another process holds the port on ::1 only: the probe of 127.0.0.1 finds
    // it free, the bind of ::1 fails.
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    // IPV6_V6ONLY keeps this socket off the IPv4 side, so the same port number stays free on
    // 127.0.0.1. It has to be set before bind().
    int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname() then tells which, in
    // network byte order.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin6_port);

    Harness h;
    auto hub = std::make_shared<EgressEventHub>();
    EgressAPIServer server(hub, h.tokens);
    h.make(server);
    h.supervisor->attach(h.settings);
    test::EventLog log;
    h.enable(port);
    // Delivered before the checks on purpose: a restart set off by this late event would otherwise
    // come after the assertions and go unnoticed.
    QCoreApplication::processEvents(); // the server's queued `failed`
    h.settle();
    ::close(fd);
    EXPECT_FALSE(h.settings->value.enabled);
    // One banner for one failure: the error from start() is reported, and the event that follows
    // it adds no second message.
    ASSERT_EQ(h.banners.size(), 1U);
    // The single arg() fills both %1 markers with the port. The system's own error text sits
    // between this prefix and the ending checked below, and is left open because it can vary.
    EXPECT_TRUE(h.banners[0].message.startsWith(
        QStringLiteral("Externe API auf Port %1 konnte nicht starten: listener init failed on loopback:%1: ")
            .arg(port)))
        << h.banners[0].message.toStdString();
    EXPECT_TRUE(h.banners[0].message.endsWith(QStringLiteral(". Bitte anderen Port wählen.")));
    EXPECT_EQ(h.banners[0].duration, std::chrono::seconds(12));
    EXPECT_EQ(log.withEvent(QStringLiteral("egressApi.server.startError")).size(), 1U);
    EXPECT_TRUE(log.withEvent(QStringLiteral("egressApi.supervisor.autoRestart")).empty());
    EXPECT_FALSE(h.supervisor->hasPendingRestart());
    h.supervisor.reset(); // before the server it drives
}

TEST(EgressAPISupervisor, ListenerFailuresRestartThreeTimesThenSwitchOff) {
    FakeServer server;
    EgressAPISupervisor::Options options;
    // A fixed factor of 1.0 in place of a varying one makes the delays exact.
    options.jitter = [] { return 1.0; };
    options.delayScale = 0.01; // 10, 20, 40 ms
    Harness h(server, options);
    h.supervisor->attach(h.settings);
    h.enable(8765);
    test::EventLog log;
    ASSERT_EQ(server.starts, 1);

    // Each round uses up one restart: fail, wait until the restart is pending, fail again, then
    // wait for the start. The first start was counted before the loop, so round 1 ends at 2 starts
    // and round 3 at 4.
    for (int restart = 1; restart <= 3; ++restart) {
        server.fail(QStringLiteral("boom"));
        ASSERT_TRUE(test::spinUntil([&] { return h.supervisor->hasPendingRestart(); }));
        // A second failure during the wait must not count. If it did, the attempts logged below
        // would not run 1/3, 2/3, 3/3.
        server.fail(QStringLiteral("ignored while pending"));
        ASSERT_TRUE(test::spinUntil([&] { return server.starts == restart + 1; }));
        h.settle();
    }
    const auto restarts = log.withEvent(QStringLiteral("egressApi.supervisor.autoRestart"));
    ASSERT_EQ(restarts.size(), 3U);
    // The log gives the delay before delayScale is applied: 4.0 stands for the third restart
    // although the test waited only about 40 ms. The delay doubles with each attempt.
    const std::vector<std::pair<QString, QString>> expected = {
        {"1/3", "1.0"}, {"2/3", "2.0"}, {"3/3", "4.0"}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto meta = restarts[i][QStringLiteral("meta")].toObject();
        EXPECT_EQ(meta[QStringLiteral("attempt")].toString(), expected[i].first);
        EXPECT_EQ(meta[QStringLiteral("delaySec")].toString(), expected[i].second);
    }
    ASSERT_EQ(h.banners.size(), 1U); // only the first failure of the series tells the user
    EXPECT_EQ(h.banners[0].kind, EgressBanner::Kind::info);

    // The fourth failure finds all three restarts used. The starts in between succeeded, yet they
    // did not set the count back, so the setting is switched off instead.
    server.fail(QStringLiteral("boom"));
    ASSERT_TRUE(test::spinUntil([&] { return !h.settings->value.enabled; }));
    h.settle();
    const auto reset = log.withEvent(QStringLiteral("egressApi.supervisor.asyncFailureReset"));
    ASSERT_EQ(reset.size(), 1U);
    EXPECT_EQ(reset[0][QStringLiteral("meta")].toObject()[QStringLiteral("attempts")].toString(),
              QStringLiteral("3"));
    // The reason shown is that of the last failure, not the text of those ignored while a restart
    // was pending.
    EXPECT_EQ(
        h.banners.back().message.toStdString(),
        QStringLiteral("Externe API auf Port 8765 konnte nicht starten: boom. Bitte anderen Port wählen oder "
                       "prüfen, ob ein anderer Prozess den Port belegt.")
            .toStdString());
    // One start from enable() and three restarts; the failure that switched the API off led to no
    // further start.
    EXPECT_EQ(server.starts, 4);
}

TEST(EgressAPISupervisor, ASettingsChangeCancelsAPendingRestart) {
    FakeServer server;
    EgressAPISupervisor::Options options;
    options.jitter = [] { return 1.0; };
    // Scales the first delay of 1.0 s to 50 ms, long enough to change the settings while the
    // restart is still pending.
    options.delayScale = 0.05;
    Harness h(server, options);
    h.supervisor->attach(h.settings);
    h.enable(8765);
    server.fail(QStringLiteral("boom"));
    ASSERT_TRUE(test::spinUntil([&] { return h.supervisor->hasPendingRestart(); }));
    // Only the port differs. This starts the server at once on 8766 and must drop the restart
    // planned for 8765, which gives two starts and not three.
    h.enable(8766);
    EXPECT_FALSE(h.supervisor->hasPendingRestart());
    EXPECT_EQ(server.starts, 2);
    // Long past the cancelled restart's delay: no further start.
    QTimer::singleShot(300, [] {});
    // Waits 200 ms, four times the 50 ms delay, with the event loop running so that a restart
    // timer left behind would get its chance to fire.
    bool passed = false;
    QTimer::singleShot(200, [&] { passed = true; });
    ASSERT_TRUE(test::spinUntil([&] { return passed; }));
    EXPECT_EQ(server.starts, 2);
    EXPECT_EQ(server.lastPort, std::optional<std::uint16_t>(8766));
}

TEST(EgressAPISupervisor, TheGuiThreadKeepsServingWhileAProbeHangs) {
    FakeServer server;
    std::promise<void> release;
    // A shared_future can be copied into the probe, and each copy is released by the same promise.
    std::shared_future<void> released = release.get_future().share();
    EgressAPISupervisor::Options options;
    // Blocks whichever thread runs it. On the GUI thread this would also hold up the event loop,
    // and the timer below could not fire.
    options.probe = [released](std::uint16_t) {
        released.wait();
        return EgressPortProbe::Result(EgressPortProbe::Free{});
    };
    Harness h(server, options);
    h.supervisor->attach(h.settings);
    // Written directly and not through enable(), which would wait for idle while the probe is
    // still held.
    h.settings->write({true, 8765, EgressAccessMode::loopback, EgressAuthenticationMode::bearerToken});
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    ASSERT_TRUE(test::spinUntil([&] { return timerRan; }));
    // The timer has fired, yet the probe is still out: the supervisor counts as busy, and no start
    // may happen before the probe has answered.
    EXPECT_FALSE(h.supervisor->isIdle());
    EXPECT_EQ(server.starts, 0);
    // The probe must be let go before settle(), or the supervisor would never become idle.
    release.set_value();
    h.settle();
    EXPECT_EQ(server.starts, 1);
}

// Off and at once on again (as a new token does) while the server's thread
// is stuck: the stop cannot be served in time, yet the port probe that
// follows must not find this server's own listener.
TEST(EgressAPISupervisor, OffAndOnAgainComesBackWhileTheServerThreadIsStuck) {
    Harness h;
    auto hub = std::make_shared<EgressEventHub>();
    EgressAPIServer server(hub, h.tokens);
    test::StallingHistory history;
    server.setHistoryProvider(history.provider());
    h.make(server);
    h.supervisor->attach(h.settings);
    const std::uint16_t port = test::freePort();
    h.enable(port);
    ASSERT_EQ(server.state(), EgressAPIServerState::running(port, EgressAccessMode::loopback, true));
    const auto token = h.tokens->current();
    // The result has two layers, and both must hold a value before **token is used in the request
    // below.
    ASSERT_TRUE(token && *token);
    test::EventLog log;
    // The second round repeats the stall on the server that came back in the first, so one lucky
    // recovery is not enough.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The history is held before the request goes out, and the test waits until the stall is
        // confirmed. Otherwise the request could finish first and the server thread would be free
        // when the API is switched off.
        history.hold();
        test::RawClient stalled(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(
            stalled.send(test::getRequest(port, QStringLiteral("/api/v1/history?format=json"), **token)));
        ASSERT_TRUE(history.waitUntilStalled());
        // Two writes with no settle() between them. Each differs from the value before it, so the
        // supervisor is told of off and on separately, back to back.
        auto value = h.settings->value;
        value.enabled = false;
        h.settings->write(value);
        value.enabled = true;
        h.settings->write(value);
        // Settled before the history is released: coming back must work while the old request
        // still blocks the server's thread.
        h.settle();
        history.release();

        EXPECT_TRUE(h.settings->value.enabled);
        // The streamed text is evaluated only when the expectation fails, that is when a banner
        // exists, so front() is not called on an empty list.
        EXPECT_TRUE(h.banners.empty()) << h.banners.front().message.toStdString();
        EXPECT_EQ(server.state(), EgressAPIServerState::running(port, EgressAccessMode::loopback, true));
        EXPECT_EQ(test::runCurl(
                      {QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1/api/v1/health").arg(port)}),
                  QByteArray(R"({"status":"ok"})"));
    }
    EXPECT_TRUE(log.withEvent(QStringLiteral("egressApi.portProbe.occupied")).empty());
    h.supervisor.reset(); // before the server it drives
}

TEST(EgressAPISupervisor, AKeyringThatCannotBeAskedLeavesTheApiOnAndItStartsOnceTheTokenIsRead) {
    FakeServer server;
    EgressAPISupervisor::Options options;
    options.keyringRetryDelays = {std::chrono::milliseconds(30)};
    Harness h(server, options);
    // Keeps each notice in order. One with a value is to be shown; an empty one takes it away
    // again, which is what the last entry must be once the token is read.
    std::vector<std::optional<EgressKeyringNotice>> notices;
    h.supervisor->setKeyringNoticeHandler(
        [&](const std::optional<EgressKeyringNotice>& notice) { notices.push_back(notice); });
    int answered = 0;
    QObject::connect(h.supervisor.get(), &EgressAPISupervisor::keyringAnswered, [&] { ++answered; });
    h.supervisor->attach(h.settings);
    test::EventLog log;

    // A token is stored; then the keyring cannot be asked (locked, silent).
    h.keychain->put(EgressTokenStore::kService, EgressTokenStore::kAccount, QStringLiteral("kept-token"));
    h.keychain->setFailing(true);
    h.enable(8765);
    // The setting stays on, nothing is started or replaced, no banner takes
    // the place of others: the keyring notice says why.
    EXPECT_TRUE(h.settings->value.enabled);
    EXPECT_EQ(server.starts, 0);
    EXPECT_TRUE(h.banners.empty());
    EXPECT_TRUE(h.supervisor->waitsForKeyring());
    ASSERT_FALSE(notices.empty());
    ASSERT_TRUE(notices.back().has_value());
    EXPECT_TRUE(notices.back()->text.contains(QStringLiteral("bleibt eingeschaltet")));
    EXPECT_EQ(log.withEvent(QStringLiteral("egressApi.token.keyringWait")).size(), 1U);
    EXPECT_TRUE(log.withEvent(QStringLiteral("egressApi.token.error")).empty());

    // It asks again on its own; once the keyring answers, the server starts
    // with the stored token, which is kept.
    ASSERT_TRUE(test::spinUntil([&] { return h.keychain->loads() >= 3; }));
    EXPECT_EQ(server.starts, 0);
    h.keychain->setFailing(false);
    ASSERT_TRUE(test::spinUntil([&] { return server.starts == 1; }));
    EXPECT_TRUE(h.settings->value.enabled);
    EXPECT_FALSE(h.supervisor->waitsForKeyring());
    EXPECT_FALSE(notices.back().has_value());
    // The signal comes once for the whole wait, not once per attempt.
    EXPECT_EQ(answered, 1);
    // The stored token is unchanged and no generate event was logged: a keyring that fails to
    // answer must not be taken for one that holds no token.
    EXPECT_EQ(h.keychain->stored(EgressTokenStore::kService, EgressTokenStore::kAccount),
              QStringLiteral("kept-token"));
    EXPECT_TRUE(log.withEvent(QStringLiteral("egressApi.token.generate")).empty());
    EXPECT_TRUE(h.banners.empty());
}

TEST(EgressAPISupervisor, TokenIsMadeSilentlyAtFirstActivationAndSaidWhenTheKeyringLostIt) {
    FakeServer server;
    Harness h(server);
    h.supervisor->attach(h.settings);
    test::EventLog log;

    // Switched on for the first time: a token is made, nothing to say.
    h.enable(8765, EgressAccessMode::loopback, EgressAuthenticationMode::none);
    const auto token = h.keychain->stored(EgressTokenStore::kService, EgressTokenStore::kAccount);
    ASSERT_TRUE(token.has_value());
    h.enable(8766);
    EXPECT_EQ(h.keychain->stored(EgressTokenStore::kService, EgressTokenStore::kAccount), token);
    EXPECT_EQ(log.withEvent(QStringLiteral("egressApi.token.generate")).size(), 1U);
    EXPECT_TRUE(h.banners.empty());
    EXPECT_EQ(server.starts, 2);

    // The keyring lost it while the API was on (a keyring reset): the new
    // token is said, as clients holding the old one are refused from now on.
    ASSERT_TRUE(h.keychain->remove(EgressTokenStore::kService, EgressTokenStore::kAccount));
    // The new port is what makes the supervisor start again and look for the token; removing it
    // from the keychain does not do so by itself in this test.
    h.enable(8767);
    const auto renewed = h.keychain->stored(EgressTokenStore::kService, EgressTokenStore::kAccount);
    ASSERT_TRUE(renewed.has_value());
    EXPECT_NE(renewed, token);
    ASSERT_EQ(h.banners.size(), 1U);
    EXPECT_TRUE(h.banners[0].message.startsWith(QStringLiteral("Das Token der externen API fehlte")));
    EXPECT_EQ(log.withEvent(QStringLiteral("egressApi.token.replaced")).size(), 1U);
    EXPECT_EQ(server.starts, 3);
}

TEST(EgressAPISupervisor, LanWatchWarnsOnANewInterfaceSet) {
    FakeServer server;
    // Shared with the reader callback, so the text and its mutex live as long as either holds
    // them. A mutex can be neither copied nor moved, so the pair is built in place and the text
    // set afterwards.
    auto signature = std::make_shared<std::pair<std::mutex, QString>>();
    signature->second = QStringLiteral("eth0");
    auto reads = std::make_shared<std::atomic<int>>(0);
    EgressAPISupervisor::Options options;
    options.lanPollInterval = std::chrono::milliseconds(10);
    options.interfaceSignature = [signature, reads] {
        // Counted before the lock is taken, so a count of 2 means a second reading has begun.
        ++*reads;
        std::lock_guard guard(signature->first);
        return signature->second;
    };
    Harness h(server, options);
    h.supervisor->attach(h.settings);
    test::EventLog log;
    h.enable(8765, EgressAccessMode::lanPlaintext);
    // Takes the same mutex as the reader, so that a poll sees either the old or the new text as a
    // whole.
    auto setSignature = [&](const QString& value) {
        std::lock_guard guard(signature->first);
        signature->second = value;
    };
    auto changes = [&] { return log.withEvent(QStringLiteral("egressApi.lan.networkChange")).size(); };
    // The first reading (recorded silently) is on its way before the set changes.
    ASSERT_TRUE(test::spinUntil([&] { return *reads >= 2; }));

    setSignature(QStringLiteral("eth0,wlan0"));
    // Further polls see the same new set. The count must still be 1 at the end, so a change is
    // reported once and becomes the new base for comparison.
    ASSERT_TRUE(test::spinUntil([&] { return changes() == 1; }));
    EXPECT_TRUE(h.banners.back().message.startsWith(QStringLiteral("Das Netzwerk hat sich geändert")));
    const auto meta =
        log.withEvent(QStringLiteral("egressApi.lan.networkChange"))[0][QStringLiteral("meta")].toObject();
    EXPECT_EQ(meta[QStringLiteral("from")].toString(), QStringLiteral("eth0"));
    EXPECT_EQ(meta[QStringLiteral("to")].toString(), QStringLiteral("eth0,wlan0"));

    h.enable(8765, EgressAccessMode::loopback); // the watch ends
    // Differs from the last set seen, so a watch that was still running would log a second change.
    setSignature(QStringLiteral("wlan0"));
    bool waited = false;
    // 100 ms is ten poll intervals, ample time for such a change to show.
    QTimer::singleShot(100, [&] { waited = true; });
    ASSERT_TRUE(test::spinUntil([&] { return waited; }));
    EXPECT_EQ(changes(), 1U);
    EXPECT_EQ(server.state().kind, EgressAPIServerState::Kind::running);
}

TEST(EgressAPISupervisor, TlsNoticeOnceAndSignatureOfThisMachine) {
    FakeServer server;
    Harness h(server);
    // Set before attach(), which claims the flag and shows the notice.
    h.settings->tlsPending = true;
    h.supervisor->attach(h.settings);
    h.settle();
    ASSERT_EQ(h.banners.size(), 1U);
    EXPECT_EQ(h.banners[0].message,
              QStringLiteral(
                  "Der frühere TLS-Schalter der externen API ist entfallen — er war ohne Wirkung. Der "
                  "Transport ist jetzt modusabhängig: im lokalen Netzwerk ausdrücklich unverschlüsselt."));
    EXPECT_EQ(h.banners[0].duration, std::chrono::seconds(14));
    EXPECT_FALSE(h.settings->tlsPending);
    // Reads the real interfaces of the machine running the test; the loopback interface must not
    // be part of the signature.
    EXPECT_FALSE(EgressAPISupervisor::currentInterfaceSignature().contains(QStringLiteral("lo")));
    EXPECT_DOUBLE_EQ(EgressAPISupervisor::autoRestartDelay(0, 1.0), 1.0);
    // The third attempt's base delay of 4.0 s times a jitter of 1.2 gives 4.8 s. Attempt 0 above
    // gives the same 1.0 s as the first attempt.
    EXPECT_DOUBLE_EQ(EgressAPISupervisor::autoRestartDelay(3, 1.2), 4.8);
}

// The application's settings as the supervisor changes them: moving to a
// free port writes the port before switching on (a switched-off API never
// starts on the old port, a running one restarts once), and both stay.
TEST(AppSettingsEgressAccess, MovingToAFreePortWritesThePortBeforeSwitchingOn) {
    test::TempDir dir;
    JSONFileUserDefaults defaults{dir.file(QStringLiteral("defaults.json"))};
    auto settings = AppSettings::loadOrSeed(defaults);
    AppSettingsEgressAccess access(*settings);
    // Records each change as it is reported, since the order of the writes cannot be told from the
    // final settings.
    std::vector<EgressAPISettings> seen;
    access.setChangeHandler([&](const EgressAPISettings& value) { seen.push_back(value); });
    ASSERT_FALSE(access.read().enabled);

    access.switchOnAt(9100);
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_FALSE(seen[0].enabled);
    EXPECT_EQ(seen[0].port, 9100);
    EXPECT_TRUE(seen[1].enabled);
    EXPECT_EQ(seen[1].port, 9100);

    // Cleared so that only the move of an API that is already on is counted. The port write
    // reports on at 9200; switching on then changes nothing, so one entry remains.
    seen.clear();
    access.switchOnAt(9200);
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_TRUE(seen[0].enabled);
    EXPECT_EQ(seen[0].port, 9200);

    access.switchOff();
    EXPECT_FALSE(access.read().enabled);
    // Loads a second settings object from the same defaults, which shows that the switch-off and
    // the port were stored and not just held in memory.
    const auto reloaded = AppSettings::loadOrSeed(defaults);
    EXPECT_FALSE(reloaded->egressApi().enabled);
    EXPECT_EQ(reloaded->egressApi().port, 9200);
}

} // namespace
} // namespace wf
