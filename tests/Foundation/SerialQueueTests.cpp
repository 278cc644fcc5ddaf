#include "Foundation/SerialQueue.h"

#include <QProcess>
#include <array>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <pthread.h>
#include <vector>

using namespace std::chrono_literals;

namespace wf {
namespace {

TEST(SerialQueue, RunsTasksOneAtATimeInOrder) {
    SerialQueue queue("de.talvik.wortfunk.test");
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            if (running.fetch_add(1) != 0) {
                overlapped = true;
            }
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    queue.drain();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, SyncReturnsValueAndRunsInlineOnItsOwnThread) {
    SerialQueue queue("de.talvik.wortfunk.test");
    EXPECT_EQ(queue.sync([] { return 41 + 1; }), 42);
    // A nested sync from the queue's own thread must not wait on itself.
    const int nested = queue.sync([&] { return queue.sync([] { return 7; }); });
    EXPECT_EQ(nested, 7);
}

TEST(SerialQueue, ThreadIsNamedAfterTheLabel) {
    EXPECT_EQ(SerialQueue::threadNameFor("de.talvik.wortfunk.logsink"), "wf.logsink");
    EXPECT_EQ(SerialQueue::threadNameFor("de.morand.wortfunk.audio.capture"), "wf.audio.captur");
    EXPECT_EQ(SerialQueue::threadNameFor("plain"), "plain");

    SerialQueue queue("de.talvik.wortfunk.logsink");
    const std::string name = queue.sync([] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        return std::string(buffer);
    });
    EXPECT_EQ(name, "wf.logsink");
}

TEST(SerialQueue, TimersFireInDeadlineOrderAndCanBeCancelled) {
    SerialQueue queue("de.talvik.wortfunk.test");
    std::vector<int> fired;
    std::promise<void> done;
    queue.asyncAfter(40ms, [&] {
        fired.push_back(2);
        done.set_value();
    });
    const auto cancelled = queue.asyncAfter(10ms, [&] { fired.push_back(99); });
    queue.asyncAfter(5ms, [&] { fired.push_back(1); });
    EXPECT_TRUE(queue.cancel(cancelled));
    EXPECT_FALSE(queue.cancel(cancelled));
    done.get_future().wait();
    queue.drain();
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST(SerialQueue, DestructorRunsQueuedTasks) {
    std::atomic<int> count{0};
    {
        SerialQueue queue("de.talvik.wortfunk.test");
        for (int i = 0; i < 50; ++i) {
            queue.async([&] { count.fetch_add(1); });
        }
    }
    EXPECT_EQ(count.load(), 50);
}

TEST(SerialQueue, QueueReleasedByItsOwnTaskShutsDownSafely) {
    auto queue = std::make_shared<SerialQueue>("de.talvik.wortfunk.test");
    std::promise<void> released;
    auto* raw = queue.get();
    raw->async([owner = std::move(queue), &released]() mutable {
        owner.reset(); // destroys the queue on its own thread
        released.set_value();
    });
    released.get_future().wait();
}

TEST(SerialQueue, RunOnceUsesANamedThreadThatEndsWithTheTask) {
    std::promise<std::string> name;
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    std::atomic<bool> second{false};
    SerialQueue::runOnce("de.talvik.wortfunk.tail", [&name, opened] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name.set_value(buffer);
        opened.wait();
    });
    // A second job is not held up by the first, still blocked.
    std::promise<void> ran;
    SerialQueue::runOnce("de.talvik.wortfunk.tail", [&ran, &second] {
        second = true;
        ran.set_value();
    });
    ran.get_future().wait();
    EXPECT_TRUE(second);
    EXPECT_EQ(name.get_future().get(), "wf.tail");
    gate.set_value();
}

// The helper servers and the sound tests start child processes from threads
// that go on to hand work to queues. Under the thread sanitiser, a thread that
// had started a child once had each later lock and thread start overlooked,
// and every such hand-over reported as a race that fails this program.
TEST(SerialQueue, AThreadThatStartedAChildProcessStillHandsItsWritesOver) {
    QProcess child;
    child.start(QStringLiteral("true"), {});
    ASSERT_TRUE(child.waitForFinished(30000)) << child.errorString().toStdString();

    std::array<int, 3> written{};
    SerialQueue queue("de.talvik.wortfunk.test");
    for (std::size_t i = 0; i < written.size(); ++i) {
        written.at(i) = static_cast<int>(i) + 1;
        queue.async([&written, i] { EXPECT_EQ(written.at(i), static_cast<int>(i) + 1); });
    }
    queue.drain();
}

} // namespace
} // namespace wf
