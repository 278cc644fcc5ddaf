#include "Foundation/FakeScheduler.h"
#include "Foundation/Scheduler.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace wf {
namespace {

// Runs the main thread's events until `done` holds; fails after a generous
// real-time safety limit instead of hanging.
template <class Pred> void runEventsUntil(Pred done) {
    QTimer guard;
    guard.start(20s);
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "condition not reached";
            return;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

TEST(QtScheduler, RunsTimersByDueTimeAndNeverACancelledOrSpentOne) {
    QtScheduler scheduler;
    std::vector<std::string> ran;
    scheduler.schedule(30ms, [&] { ran.push_back("late"); });
    scheduler.schedule(-5ms, [&] { ran.push_back("overdue"); });
    const auto cancelled = scheduler.schedule(10ms, [&] { ran.push_back("cancelled"); });
    Scheduler::TimerId self = 0;
    self = scheduler.schedule(10ms, [&] {
        ran.push_back("self");
        scheduler.cancel(self); // spent: ignored
        scheduler.schedule(0ms, [&] { ran.push_back("chained"); });
    });
    EXPECT_NE(self, 0u);
    scheduler.cancel(cancelled);
    scheduler.cancel(9999); // unknown: ignored
    runEventsUntil([&] { return ran.size() >= 4; });
    // "chained" and "late" may come in either order on a busy machine; the
    // cancelled timer was due before "late" and would have run by now.
    ASSERT_EQ(ran.size(), 4u);
    EXPECT_EQ(ran[0], "overdue");
    EXPECT_EQ(ran[1], "self");
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "chained"), 1);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "late"), 1);
}

TEST(QtScheduler, PostsFromAnyThreadRunOnTheMainThreadInPostingOrder) {
    QtScheduler scheduler;
    std::vector<int> ran;
    bool onMainThread = true;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) {
            scheduler.post([&, i] {
                onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
                ran.push_back(i);
            });
        }
    });
    poster.join();
    runEventsUntil([&] { return ran.size() >= 3; });
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(onMainThread);
}

TEST(QtScheduler, ADestroyedSchedulerRunsNothingMore) {
    bool ran = false;
    {
        QtScheduler scheduler;
        scheduler.schedule(1ms, [&] { ran = true; });
    }
    QtScheduler other;
    bool waited = false;
    other.schedule(30ms, [&] { waited = true; });
    runEventsUntil([&] { return waited; });
    EXPECT_FALSE(ran);
}

// What a task holds is let go when it has run, when it is cancelled or when
// its scheduler goes, without waiting for another turn of the event loop: at
// the end of the application there is none. Letting go may cancel another
// timer of the same scheduler (an owner whose destructor cancels its own).
TEST(QtScheduler, LetsGoOfATaskOnceItIsSpentCancelledOrAbandoned) {
    enum class End { spent, cancelled, abandoned };
    for (const End end : {End::spent, End::cancelled, End::abandoned}) {
        SCOPED_TRACE(static_cast<int>(end));
        auto scheduler = std::make_unique<QtScheduler>();
        QtScheduler* const raw = scheduler.get();
        const auto other = scheduler->schedule(1h, [] {});
        bool released = false;
        std::shared_ptr<void> held(nullptr, [&released, raw, other](void*) {
            raw->cancel(other);
            released = true;
        });
        bool ran = false;
        const auto id = scheduler->schedule(0ms, [&ran, held] { ran = true; });
        held.reset();
        switch (end) {
        case End::spent:
            runEventsUntil([&] { return ran; });
            break;
        case End::cancelled:
            scheduler->cancel(id);
            break;
        case End::abandoned:
            scheduler.reset();
            break;
        }
        EXPECT_TRUE(released);
        EXPECT_EQ(ran, end == End::spent);
    }
}

// A task may hold the last reference to its own scheduler, which then ends
// under it as the task is let go.
TEST(QtScheduler, ATaskMayHoldTheLastReferenceToItsScheduler) {
    auto scheduler = std::make_shared<QtScheduler>();
    const std::weak_ptr<QtScheduler> weak = scheduler;
    bool ran = false;
    scheduler->schedule(1h, [] {});
    scheduler->schedule(0ms, [&ran, keep = scheduler] { ran = true; });
    scheduler.reset();
    runEventsUntil([&] { return ran; });
    EXPECT_TRUE(weak.expired());
    QtScheduler other;
    bool waited = false;
    other.schedule(10ms, [&] { waited = true; });
    runEventsUntil([&] { return waited; });
}

// The fake runs on virtual time; what comes due on the way runs within the
// advance, also work that the last due task hands on for the end itself.
TEST(FakeScheduler, AnAdvanceRunsEverythingThatComesDueUpToItsEnd) {
    test::FakeScheduler scheduler;
    const auto start = scheduler.monotonicNow();
    const QDateTime wallStart = scheduler.wallNow();
    std::vector<std::string> ran;
    scheduler.schedule(10ms, [&] {
        ran.push_back("timer");
        scheduler.post([&] {
            ran.push_back("posted");
            scheduler.schedule(0ms, [&] { ran.push_back("at once"); });
        });
    });
    scheduler.schedule(10ms, [&] { ran.push_back("same time, later"); });
    scheduler.schedule(11ms, [&] { ran.push_back("too late"); });
    scheduler.advance(10ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"timer", "posted", "same time, later", "at once"}));
    EXPECT_EQ(scheduler.monotonicNow() - start, 10ms);
    EXPECT_EQ(wallStart.msecsTo(scheduler.wallNow()), 10);
    EXPECT_EQ(scheduler.pendingTimers(), 1u);
}

TEST(FakeScheduler, PumpUntilSeesAPostFromAnotherThread) {
    test::FakeScheduler scheduler;
    bool done = false;
    std::thread worker([&] { scheduler.post([&] { done = true; }); });
    EXPECT_TRUE(scheduler.pumpUntil([&] { return done; }));
    worker.join();
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
