/*
 * Drives the health probe against a live HTTP fixture, a port expected to be free and a listener
 * that should never answer. A stub control supplies the running or stopped state and the port,
 * which the probe learns on bind and through stateChanged. The interval of one hour keeps periodic
 * rounds out of the tests, so a check comes only from binding, a state change, being watched again
 * or probeNow. Results arrive asynchronously, so the tests spin until the probe's state shows
 * them.
 */
#include "EgressAPI/EgressHealthProbe.h"
#include "EgressServerTestSupport.h"
#include "support/SpinUntil.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <unistd.h>

namespace wf {
namespace {

// A server that only reports a state.
class StateOnlyServer final : public EgressServerControl {
public:
    // Reports success but leaves the state alone; a test makes the server running through set().
    std::expected<void, EgressServerError> start(std::uint16_t, EgressAccessMode,
                                                 EgressAuthenticationMode) override {
        return {};
    }
    void stop() override { set(EgressAPIServerState::stopped()); }
    EgressAPIServerState state() const override { return state_; }
    void set(const EgressAPIServerState& state) {
        // Stored before the signal goes out, so a slot that calls state() sees the same value as
        // its argument.
        state_ = state;
        Q_EMIT stateChanged(state);
    }

private:
    EgressAPIServerState state_;
};

using R = EgressHealthProbe::Reachability;

TEST(EgressHealthProbe, ReportsReachableRefusedAndTimeout) {
    test::ServerFixture fixture;
    test::LoopbackListener silent;
    const std::uint16_t nobody = test::freePort();

    struct Case {
        const char* name;
        std::uint16_t port;
        R reachability;
        int status;
    };
    const std::vector<Case> cases = {
        {"running server", fixture.port, R::reachable, 200},
        {"nothing listening", nobody, R::refused, 0},
        {"silent server", silent.port, R::timeout, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StateOnlyServer server;
        server.set(EgressAPIServerState::running(c.port, EgressAccessMode::loopback, true));
        EgressHealthProbe probe(std::chrono::hours(1));
        probe.bind(&server); // probes the running server at once
        ASSERT_TRUE(test::spinUntil([&] { return probe.lastCheckAt().has_value(); }));
        // A loaded machine may miss the 1 s time-out once: a few more probes.
        for (int again = 0; again < 5 && probe.reachability() != c.reachability; ++again) {
            // probeNow raises isProbingNow before it returns, so the wait below cannot end before
            // this probe has begun.
            probe.probeNow();
            ASSERT_TRUE(test::spinUntil([&] { return !probe.isProbingNow(); }));
        }
        EXPECT_EQ(probe.reachability(), c.reachability);
        // A refused or timed-out check stores status 0; an empty optional means instead that no
        // result is held, as after a stop.
        EXPECT_EQ(probe.lastHTTPStatus(), std::optional<int>(c.status));
    }
}

TEST(EgressHealthProbe, StoppingClearsAndProbeNowRunsOnceAtATime) {
    test::ServerFixture fixture;
    StateOnlyServer server;
    EgressHealthProbe probe(std::chrono::hours(1));
    probe.probeNow(); // no running server known: nothing
    EXPECT_FALSE(probe.isProbingNow());

    server.set(EgressAPIServerState::running(fixture.port, EgressAccessMode::loopback, true));
    probe.bind(&server);
    // Waits for the probe that bind started, so the one checked next comes from probeNow.
    ASSERT_TRUE(test::spinUntil([&] { return probe.reachability() == R::reachable; }));
    probe.probeNow();
    EXPECT_TRUE(probe.isProbingNow());
    probe.probeNow(); // returns at once while the first is in progress
    ASSERT_TRUE(test::spinUntil([&] { return !probe.isProbingNow(); }));

    server.set(EgressAPIServerState::stopped());
    // No spin is needed: the results are cleared inside the emit that set() makes.
    EXPECT_EQ(probe.reachability(), R::unknown);
    EXPECT_FALSE(probe.lastCheckAt().has_value());
    EXPECT_FALSE(probe.lastHTTPStatus().has_value());
    probe.probeNow();
    EXPECT_FALSE(probe.isProbingNow());
}

TEST(EgressHealthProbe, RestsWhileUnwatchedAndProbesAtOnceWhenWatchedAgain) {
    test::ServerFixture fixture;
    StateOnlyServer server;
    server.set(EgressAPIServerState::running(fixture.port, EgressAccessMode::loopback, true));
    EgressHealthProbe probe(std::chrono::hours(1));
    probe.setWatched(false);
    probe.bind(&server); // a running server, but nothing shows the result
    EXPECT_FALSE(probe.isLooping());
    // Gives a probe that bind might have queued the chance to run before its absence is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(probe.lastCheckAt().has_value());

    probe.setWatched(true);
    EXPECT_TRUE(probe.isLooping());
    ASSERT_TRUE(test::spinUntil([&] { return probe.reachability() == R::reachable; }));

    probe.setWatched(false);
    EXPECT_FALSE(probe.isLooping());
    EXPECT_EQ(probe.reachability(), R::reachable); // the last result stays
    server.set(EgressAPIServerState::stopped());
    probe.setWatched(true); // no running server: nothing to probe
    EXPECT_FALSE(probe.isLooping());
}

} // namespace
} // namespace wf
