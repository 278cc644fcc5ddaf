// The scheduler's accounting of this process's threads: the line it writes
// per thread, and what two threads sharing one CPU show in it.
#include "Platform/ThreadWaits.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace wf {
namespace {

using namespace std::chrono_literals;

TEST(ThreadWaitsTest, ReadsTheSchedulersLineAndRefusesAnythingElse) {
    const auto times = ThreadWaits::parse("5078947 735468 12\n");
    ASSERT_TRUE(times);
    EXPECT_EQ(times->running, 5078947ns);
    EXPECT_EQ(times->waiting, 735468ns);

    for (const char* text : {"", "\n", "5078947 735468", "5078947 735468 12 7", "5078947 -1 12", "x 1 2",
                             "18446744073709551615 0 1", "1 2 3 junk"}) {
        EXPECT_FALSE(ThreadWaits::parse(text)) << '"' << text << '"';
    }
}

// Thread CPU time of the calling thread.
std::chrono::nanoseconds threadCpu() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

TEST(ThreadWaitsTest, TwoThreadsOnOneCpuEachShowTheOthersTurnAsWaiting) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (CPU_ISSET(cpu, &allowed) == 0) {
        ++cpu;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);

    std::atomic<int> ready{0};
    std::atomic<pid_t> ids[2]{0, 0};
    const auto spin = [&](int which) {
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
        ids[which] = static_cast<pid_t>(syscall(SYS_gettid));
        ++ready;
        while (ready.load() < 3) {
        }
        const auto start = threadCpu();
        while (threadCpu() - start < 100ms) {
        }
    };
    std::thread first(spin, 0);
    std::thread second(spin, 1);
    while (ready.load() < 2) {
        std::this_thread::yield();
    }
    const ThreadWaits::Sample before = ThreadWaits::sample();
    ASSERT_TRUE(before.contains(ids[0]) && before.contains(ids[1]));
    ++ready;
    // Both still run when the second look is taken: each has had less than
    // its 100 ms of CPU time until the other has had nearly as much.
    std::this_thread::sleep_for(50ms);
    while (true) {
        const ThreadWaits::Sample during = ThreadWaits::sample();
        const auto ranOf = [&](int which) {
            return during.at(ids[which]).running - before.at(ids[which]).running;
        };
        const auto waitedOf = [&](int which) {
            return during.at(ids[which]).waiting - before.at(ids[which]).waiting;
        };
        if (ranOf(0) + ranOf(1) >= 60ms) {
            // Whatever else runs on that CPU, while one of them ran the
            // other was runnable: their waits cover at least the shorter run.
            EXPECT_GE(waitedOf(0) + waitedOf(1), std::min(ranOf(0), ranOf(1)))
                << "ran " << ranOf(0).count() << " and " << ranOf(1).count() << " ns";
            EXPECT_GT(waitedOf(0), 0ns);
            EXPECT_GT(waitedOf(1), 0ns);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    first.join();
    second.join();
}

} // namespace
} // namespace wf
