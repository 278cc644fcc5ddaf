// raceDeadline: value, error, expiry and cancellation, with the loser left running.
#include "FakeBackends.h"
#include "Foundation/Deadline.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace wf {
namespace {

using namespace std::chrono_literals;

TEST(RaceDeadlineTest, NonPositiveLimitExpiresWithoutRunning) {
    for (auto limit :
         {std::chrono::steady_clock::duration::zero(), std::chrono::steady_clock::duration(-5ms)}) {
        // The flag is shared with the lambda by value, so it would stay valid even if the work ran
        // on past the call.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        auto result = raceDeadline(limit, [ran](std::stop_token) {
            ran->store(true);
            return 1;
        });
        ASSERT_FALSE(result);
        // A limit of zero or less counts as expired at once, and the work must not even start.
        EXPECT_EQ(result.error().failure, DeadlineFailure::expired);
        EXPECT_FALSE(ran->load());
    }
}

TEST(RaceDeadlineTest, ValueAndErrorReachTheCaller) {
    auto value = raceDeadline(5s, [](std::stop_token) { return QStringLiteral("fertig"); });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "fertig");

    // The lambda only throws, so without the explicit return type it would be deduced as void.
    auto thrown = raceDeadline(5s, [](std::stop_token) -> int { throw std::runtime_error("kaputt"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().failure, DeadlineFailure::threw);
    try {
        // Rethrowing shows that the original exception type and message survive the way back to
        // the caller.
        std::rethrow_exception(thrown.error().exception);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "kaputt");
    }
}

TEST(RaceDeadlineTest, ExpiryReleasesCallerAndStopsTheLoser) {
    test::HangingScript hang;
    const auto script = hang.script();
    const auto begin = std::chrono::steady_clock::now();
    // The script is captured by copy because the losing work outlives this call; the copy shares
    // ownership of the signals it raises later.
    auto result = raceDeadline(100ms, [script](std::stop_token stop) { return script("x", stop); });
    const auto waited = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failure, DeadlineFailure::expired);
    // The lower bound shows that the full limit was granted, the upper one that the caller did not
    // wait for the hanging work.
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, 3s);
    // The loser is asked to stop and finishes on its own thread.
    EXPECT_TRUE(hang.stopped->waitFor(5s));
}

TEST(RaceDeadlineTest, CallerCancellationWins) {
    std::stop_source already;
    // Stopping before the call must win even over work that would return immediately.
    already.request_stop();
    auto early = raceDeadline(
        5s, [](std::stop_token) { return 1; }, already.get_token());
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().failure, DeadlineFailure::cancelled);

    test::HangingScript hang;
    const auto script = hang.script();
    std::stop_source caller;
    // Waiting for the start signal makes the stop arrive while the work is running. The thread is
    // declared after the objects it refers to, so it is joined before they are destroyed.
    std::jthread canceller([&] {
        ASSERT_TRUE(hang.started->waitFor(5s));
        caller.request_stop();
    });
    // The limit is far longer than the signal wait, so expiry cannot be mistaken for cancellation.
    auto result = raceDeadline(
        30s, [script](std::stop_token stop) { return script("x", stop); }, caller.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failure, DeadlineFailure::cancelled);
    EXPECT_TRUE(hang.stopped->waitFor(5s));
}

} // namespace
} // namespace wf
