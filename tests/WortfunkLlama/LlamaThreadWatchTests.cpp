// How many of a request's threads another program's work held back between
// two looks, over made-up scheduler accounts of a process's threads.
#include "WortfunkLlama/LlamaThreadWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace wf {
namespace {

using namespace std::chrono_literals;

// What a thread did over a 100 ms window, in milliseconds.
struct Did {
    int ran = 0;
    int waited = 0;
};

struct Case {
    std::string what;
    std::vector<Did> threads;
    int heldBack = 0;
};

TEST(LlamaThreadWatchTest, CountsTheThreadsKeptWaitingWhileTheirSiblingsRan) {
    const std::vector<Case> cases = {
        {"four threads on free CPUs", {{60, 1}, {58, 0}, {61, 2}, {59, 1}}, 0},
        {"a busy loop shares one thread's CPU", {{20, 2}, {21, 1}, {19, 0}, {45, 50}}, 1},
        {"two loops share two threads' CPUs", {{20, 1}, {45, 48}, {19, 0}, {44, 52}}, 2},
        // The others sleep at the meetings, waiting for the held-back one.
        {"siblings asleep at the meetings most of the time", {{6, 0}, {5, 0}, {7, 0}, {55, 45}}, 1},
        // A loop the scheduler moves from CPU to CPU: each thread waits a
        // little, none apart from the others.
        {"a loop that moves between the CPUs", {{50, 20}, {55, 15}, {48, 25}, {52, 20}}, 1},
        // A build keeps every CPU busy: every thread waits alike, and what
        // they wait for in all is taken away (the watch stops at half).
        {"the whole machine busy", {{25, 70}, {30, 65}, {22, 72}, {28, 69}}, 3},
        {"others' work takes less than half a CPU in all", {{50, 10}, {52, 12}, {49, 15}, {51, 9}}, 0},
        {"others' work takes more than half a CPU in all", {{50, 10}, {52, 12}, {49, 30}, {51, 9}}, 1},
        // Idle threads of the application (its window, its audio) beside
        // the request's two: they neither count nor shift the median.
        {"idle threads beside", {{0, 0}, {1, 0}, {0, 0}, {40, 2}, {30, 60}}, 1},
        {"one thread that worked", {{90, 5}, {0, 0}}, 0},
        {"nothing worked", {{0, 0}, {0, 0}, {1, 0}}, 0},
    };
    for (const Case& c : cases) {
        ThreadWaits::Sample before;
        ThreadWaits::Sample after;
        int id = 100;
        for (const Did& did : c.threads) {
            before[id] = {5s, 1s};
            after[id] = {5s + std::chrono::milliseconds(did.ran), 1s + std::chrono::milliseconds(did.waited)};
            ++id;
        }
        EXPECT_EQ(LlamaThreadWatch::heldBack(before, after, 100ms), c.heldBack) << c.what;
    }
}

TEST(LlamaThreadWatchTest, IgnoresThreadsThatCameOrWentAndClocksThatDidNotAdvance) {
    ThreadWaits::Sample before{{1, {1s, 0s}}, {2, {1s, 0s}}, {3, {1s, 0s}}};
    // Thread 3 ended; 4 is new and waited for its whole life; 2's counters
    // went back (a reused id).
    ThreadWaits::Sample after{{1, {1s + 50ms, 0s}}, {2, {500ms, 0s}}, {4, {10ms, 90ms}}};
    EXPECT_EQ(LlamaThreadWatch::heldBack(before, after, 100ms), 0);
    EXPECT_EQ(LlamaThreadWatch::heldBack(before, before, 0ms), 0);
    EXPECT_EQ(LlamaThreadWatch::heldBack(before, after, -5ms), 0);
}

TEST(LlamaThreadWatchTest, OneThreadIsNeverWatchedAndTheCountNeverGrows) {
    LlamaThreadWatch one(1);
    EXPECT_EQ(one.beforeDecode(), 1);
    LlamaThreadWatch none(0);
    EXPECT_EQ(none.beforeDecode(), 1);
    // This test's own threads are idle: nothing is held back, however long.
    LlamaThreadWatch four(4);
    EXPECT_EQ(four.beforeDecode(), 4);
}

} // namespace
} // namespace wf
