// The thread count over two looks at /proc/stat: the room each CPU the thread
// may run on has, by what others do there, and the count whose threads do
// the most together.
#include "Platform/FreeCpus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wf {
namespace {

using namespace std::chrono_literals;

// Recorded on the 8-CPU machine the tests run on, 100 ms apart, while other
// builds kept every CPU busy (idle ticks did not move), a busy loop on cpu2.
constexpr const char* busyBefore = "cpu  132400 0 35781 156409 625 0 1016 0 0 0\n"
                                   "cpu0 15735 0 4408 20374 24 0 537 0 0 0\n"
                                   "cpu1 15848 0 4391 20278 10 0 228 0 0 0\n"
                                   "cpu2 16167 0 4222 20341 8 0 68 0 0 0\n"
                                   "cpu3 16300 0 4392 19906 7 0 44 0 0 0\n"
                                   "cpu4 16267 0 3856 20581 11 0 13 0 0 0\n"
                                   "cpu5 16055 0 3786 20884 8 0 9 0 0 0\n"
                                   "cpu6 15783 0 3860 21099 11 0 3 0 0 0\n"
                                   "cpu7 20241 0 6865 12942 542 0 112 0 0 0\n"
                                   "intr 7723091 0 9 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                                   "ctxt 14529716\n"
                                   "btime 1797546935\n"
                                   "procs_running 19\n";
constexpr const char* busyAfter = "cpu  132492 0 35802 156410 625 0 1016 0 0 0\n"
                                  "cpu0 15746 0 4412 20374 24 0 537 0 0 0\n"
                                  "cpu1 15859 0 4394 20278 10 0 228 0 0 0\n"
                                  "cpu2 16182 0 4222 20341 8 0 68 0 0 0\n"
                                  "cpu3 16305 0 4400 19906 7 0 44 0 0 0\n"
                                  "cpu4 16281 0 3856 20581 11 0 13 0 0 0\n"
                                  "cpu5 16068 0 3788 20884 8 0 9 0 0 0\n"
                                  "cpu6 15795 0 3862 21099 11 0 3 0 0 0\n"
                                  "cpu7 20254 0 6866 12942 542 0 112 0 0 0\n";

// What a CPU did between two looks, in clock ticks of 10 ms.
struct Did {
    std::uint64_t user = 0;
    std::uint64_t idle = 0;
    std::uint64_t iowait = 0;
    std::uint64_t steal = 0;
};

constexpr Did idle{0, 5};
constexpr Did busy{5, 0};

// `busyBefore`'s CPUs (as many as `did` names), each advanced by what it
// did, and the runnable tasks (the looking thread among them) when given, as
// the kernel writes them.
std::string cpusLater(const std::vector<Did>& did, int running = 0) {
    const std::uint64_t base[8][8] = {
        {15735, 0, 4408, 20374, 24, 0, 537, 0}, {15848, 0, 4391, 20278, 10, 0, 228, 0},
        {16167, 0, 4222, 20341, 8, 0, 68, 0},   {16300, 0, 4392, 19906, 7, 0, 44, 0},
        {16267, 0, 3856, 20581, 11, 0, 13, 0},  {16055, 0, 3786, 20884, 8, 0, 9, 0},
        {15783, 0, 3860, 21099, 11, 0, 3, 0},   {20241, 0, 6865, 12942, 542, 0, 112, 0}};
    std::string text = "cpu  0 0 0 0 0 0 0 0 0 0\n";
    for (std::size_t cpu = 0; cpu < did.size() && cpu < 8; ++cpu) {
        std::uint64_t columns[8];
        std::copy(std::begin(base[cpu]), std::end(base[cpu]), columns);
        columns[0] += did[cpu].user;
        columns[3] += did[cpu].idle;
        columns[4] += did[cpu].iowait;
        columns[7] += did[cpu].steal;
        text += "cpu" + std::to_string(cpu);
        for (const std::uint64_t column : columns) {
            text += " " + std::to_string(column);
        }
        text += " 0 0\n";
    }
    if (running > 0) {
        text += "procs_running " + std::to_string(running) + "\n";
    }
    return text;
}

FreeCpus::Sample look(const std::string& procStat, std::chrono::milliseconds own,
                      std::chrono::milliseconds at) {
    FreeCpus::Sample sample;
    if (auto cpus = FreeCpus::parseProcStat(procStat)) {
        sample.cpus = *cpus;
    }
    sample.ownCpuTime = own;
    sample.wallTime = at;
    return sample;
}

TEST(FreeCpusTest, CountsTheThreadsTheAllowedCpusHaveRoomFor) {
    const std::string before = cpusLater({{}, {}, {}, {}}, 1);
    const std::string eightBefore = cpusLater({{}, {}, {}, {}, {}, {}, {}, {}}, 41);
    const std::vector<int> four{0, 1, 2, 3};
    struct Row {
        const char* what;
        std::string before;
        std::string after;
        std::vector<int> allowed;
        std::chrono::milliseconds ownCpuTime; // over 50 ms of wall time
        int threads;
    } rows[] = {
        {"four idle CPUs", before, cpusLater({idle, idle, idle, idle}, 1), four, 0ms, 4},
        {"a busy loop beside: the others", before, cpusLater({idle, idle, busy, idle}, 2), four, 0ms, 3},
        {"two busy loops: as fast as all four, and fewer", before, cpusLater({busy, idle, busy, idle}, 3),
         four, 0ms, 2},
        {"one CPU with four tasks of others", cpusLater({{}, {}, {}, {}}, 5),
         cpusLater({idle, idle, busy, idle}, 5), four, 0ms, 3},
        {"every CPU busy with one task: a half of each", before, cpusLater({busy, busy, busy, busy}, 5), four,
         0ms, 4},
        {"a machine shared by builds: ten tasks on each CPU", cpusLater({{}, {}, {}, {}}, 41),
         cpusLater({busy, busy, busy, busy}, 41), four, 0ms, 4},
        {"recorded: a machine busy with builds", busyBefore, busyAfter, four, 0ms, 4},
        {"recorded, all eight CPUs allowed", busyBefore, busyAfter, {0, 1, 2, 3, 4, 5, 6, 7}, 0ms, 8},
        {"our own warm-up on three CPUs is no one else", before, cpusLater({busy, busy, busy, idle}, 4), four,
         150ms, 4},
        {"our own work on three CPUs beside a busy loop", before, cpusLater({busy, busy, busy, busy}, 5),
         four, 150ms, 3},
        {"never more than allowed", before, cpusLater({idle, idle, idle, idle}, 1), four, 100ms, 4},
        {"busy CPUs outside the affinity do not count",
         before,
         cpusLater({idle, idle, busy, busy}, 3),
         {0, 1},
         0ms,
         2},
        {"40 % and 60 % busy: two threads on the idle ones do as much", before,
         cpusLater({{2, 3}, {3, 2}, idle, idle}, 1), four, 0ms, 2},
        {"three CPUs a third busy: all four", before, cpusLater({{2, 4}, {2, 4}, {2, 4}, idle}, 1), four, 0ms,
         4},
        {"waiting for I/O is idle", before, cpusLater({{0, 1, 4}, idle, idle, idle}, 1), four, 0ms, 4},
        {"stolen by the hypervisor is busy", before, cpusLater({{0, 0, 0, 5}, idle, idle, idle}, 2), four,
         0ms, 3},
        {"no /proc/stat: every allowed CPU", "", "", four, 0ms, 4},
        {"ticks that did not advance tell nothing against a CPU", before, cpusLater({{}, busy, {}, {}}, 2),
         four, 0ms, 3},
        {"without procs_running: the same", cpusLater({{}, {}, {}, {}}), cpusLater({idle, idle, busy, idle}),
         four, 0ms, 3},
        // The application pinned to half the machine while the other half
        // is crowded (40 tasks of a build on CPUs 4 to 7): what the other
        // CPUs run tells nothing of the room on the allowed ones.
        {"half-pinned: the allowed CPUs idle", eightBefore,
         cpusLater({idle, idle, idle, idle, busy, busy, busy, busy}, 41), four, 0ms, 4},
        {"half-pinned: a loop on three allowed CPUs, one idle", eightBefore,
         cpusLater({idle, busy, busy, busy, busy, busy, busy, busy}, 44), four, 0ms, 4},
        {"half-pinned: a loop on one allowed CPU", eightBefore,
         cpusLater({idle, idle, busy, idle, busy, busy, busy, busy}, 42), four, 0ms, 3},
        {"half-pinned: two loops on the allowed CPUs", eightBefore,
         cpusLater({busy, idle, busy, idle, busy, busy, busy, busy}, 43), four, 0ms, 2},
        {"half-pinned: every allowed CPU busy", eightBefore,
         cpusLater({busy, busy, busy, busy, busy, busy, busy, busy}, 45), four, 0ms, 4},
        {"two allowed, one idle and one with a loop: never one thread",
         eightBefore,
         cpusLater({idle, busy, busy, busy, busy, busy, busy, busy}, 42),
         {0, 1},
         0ms,
         2},
        {"one allowed CPU", before, cpusLater({busy, idle, idle, idle}, 2), {0}, 0ms, 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FreeCpus::count(look(row.before, 0ms, 1000ms), look(row.after, row.ownCpuTime, 1050ms),
                                  row.allowed),
                  row.threads)
            << row.what;
    }
}

TEST(FreeCpusTest, ReadsTheCpuLinesOfProcStat) {
    const auto cpus = FreeCpus::parseProcStat(busyBefore);
    ASSERT_TRUE(cpus.has_value());
    EXPECT_EQ(cpus->size(), 8U) << "the machine's total line and the other lines are skipped";
    EXPECT_EQ(cpus->at(7).idle, 12942U + 542U) << "idle and waiting for I/O";
    EXPECT_EQ(cpus->at(7).total, 20241U + 6865U + 12942U + 542U + 112U) << "guest time is part of user time";

    const auto old = FreeCpus::parseProcStat("cpu 1 2 3 4\ncpu0 1 2 3 4\ncpu1 7 0 1\ncpux 1 2 3 4\n");
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->size(), 1U) << "a kernel's four columns are enough; three are not";
    EXPECT_EQ(old->at(0).idle, 4U);
    EXPECT_EQ(old->at(0).total, 10U);

    EXPECT_FALSE(FreeCpus::parseProcStat("").has_value());
    EXPECT_FALSE(FreeCpus::parseProcStat("cpu  1 2 3 4 5\nintr 1\n").has_value());
}

// A look begun earlier is finished without waiting once it is a window old,
// and with the rest of the window before that; one too old (or none) is not
// used, and the whole window is waited for a look of its own.
TEST(FreeCpusTest, ALookBegunEarlierSparesTheWait) {
    using std::chrono::nanoseconds;
    const struct {
        std::optional<nanoseconds> age;
        nanoseconds wait;
    } rows[] = {
        {std::nullopt, FreeCpus::window},
        {0ms, FreeCpus::window},
        {20ms, FreeCpus::window - 20ms},
        {FreeCpus::window, 0ns},
        {300ms, 0ns},
        {FreeCpus::reuse, 0ns},
        {FreeCpus::reuse + 1ms, FreeCpus::window},
        {-5ms, FreeCpus::window},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FreeCpus::waitAfter(row.age), row.wait) << (row.age ? row.age->count() : -1);
    }
}

// The look a piece of work began belongs to the thread that set it, the
// innermost scope first, and ends with its scope.
TEST(FreeCpusTest, ALookBegunTravelsWithItsThreadsScope) {
    const auto at = [](std::chrono::milliseconds wall) {
        FreeCpus::Sample sample;
        sample.wallTime = wall;
        return sample;
    };
    const auto wallOf = [] {
        const auto look = FreeCpus::Scope::current();
        return look ? std::optional(look->wallTime) : std::nullopt;
    };
    EXPECT_EQ(wallOf(), std::nullopt);
    {
        const FreeCpus::Scope release(at(1000ms));
        EXPECT_EQ(wallOf(), std::chrono::nanoseconds(1000ms));
        {
            const FreeCpus::Scope layer3(at(1300ms));
            EXPECT_EQ(wallOf(), std::chrono::nanoseconds(1300ms));
            std::optional<std::chrono::nanoseconds> elsewhere = 0ms;
            std::thread([&] { elsewhere = wallOf(); }).join();
            EXPECT_EQ(elsewhere, std::nullopt) << "another thread has a look of its own";
        }
        EXPECT_EQ(wallOf(), std::chrono::nanoseconds(1000ms));
        const FreeCpus::Scope none(std::nullopt);
        EXPECT_EQ(wallOf(), std::nullopt);
    }
    EXPECT_EQ(wallOf(), std::nullopt);
}

// A look at this machine: something between one thread and all allowed CPUs.
TEST(FreeCpusTest, ALookNowStaysWithinTheAllowedCpus) {
    const auto allowed = static_cast<int>(FreeCpus::allowed().size());
    ASSERT_GE(allowed, 1);
    const int free = FreeCpus::now();
    EXPECT_GE(free, 1);
    EXPECT_LE(free, allowed);
}

} // namespace
} // namespace wf
