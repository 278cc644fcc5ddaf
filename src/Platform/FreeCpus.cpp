/*
 * Derives a thread count from the difference between two looks at the kernel's tick counters. The
 * method now fetches the allowed CPUs, lets waitAfter decide whether an earlier look can serve as
 * the first, sleeps for the rest of the window and hands both looks to count. Parsing and counting
 * work on their arguments alone; the system is read in allowed and sample. The one piece of shared
 * state is a pointer to the innermost Scope, kept per thread, so threads do not see each other's
 * looks.
 */
#include "Platform/FreeCpus.h"

#include "Platform/ProcText.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace wf {

namespace {

// "cpuN user nice system idle iowait irq softirq steal guest guest_nice":
// guest time is counted in user time already, so the first eight make up
// the whole; older kernels write fewer columns.
std::optional<std::pair<int, FreeCpus::Sample::Ticks>> cpuLine(std::string_view line) {
    constexpr std::string_view prefix = "cpu";
    if (!line.starts_with(prefix)) {
        return std::nullopt;
    }
    line.remove_prefix(prefix.size());
    int cpu = 0;
    // from_chars does not skip blanks, so the total line "cpu  123" fails here while "cpu3 123"
    // yields 3.
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), cpu);
    if (error != std::errc() || cpu < 0) {
        return std::nullopt; // the machine's total, or no CPU line
    }
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    constexpr int idleColumn = 3;
    constexpr int iowaitColumn = 4;
    constexpr int wholeColumns = 8;
    FreeCpus::Sample::Ticks ticks;
    int column = 0;
    for (; column < wholeColumns; ++column) {
        const auto value = proc::nextNumber(line);
        if (!value) {
            break;
        }
        ticks.total += *value;
        if (column == idleColumn || column == iowaitColumn) {
            ticks.idle += *value;
        }
    }
    // Idle must have been read, so four columns are the least: "cpu0 10 0 5 85" gives total 100
    // and idle 85. A missing iowait just adds nothing.
    if (column <= idleColumn) {
        return std::nullopt;
    }
    return std::pair{cpu, ticks};
}

std::chrono::nanoseconds processCpuTime() {
    timespec time{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time) != 0) {
        return std::chrono::nanoseconds(0);
    }
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

} // namespace

std::optional<std::map<int, FreeCpus::Sample::Ticks>> FreeCpus::parseProcStat(std::string_view text) {
    std::map<int, Sample::Ticks> cpus;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (auto parsed = cpuLine(line)) {
            // insert keeps the first entry should a CPU number appear twice.
            cpus.insert(*parsed);
        }
    }
    if (cpus.empty()) {
        return std::nullopt;
    }
    return cpus;
}

int FreeCpus::count(const Sample& before, const Sample& after, const std::vector<int>& allowed) {
    // Each CPU's busy share between the looks; 0 where nothing is known.
    const auto busyShare = [&](int cpu) {
        const auto was = before.cpus.find(cpu);
        const auto is = after.cpus.find(cpu);
        // The counters are unsigned, so a step backwards would wrap to a huge difference, and an
        // unchanged total would divide by zero; both cases count as not busy. Otherwise 10 ticks
        // in total with 4 idle give a share of 0.6.
        if (was == before.cpus.end() || is == after.cpus.end() || is->second.total <= was->second.total ||
            is->second.idle < was->second.idle) {
            return 0.0;
        }
        const auto idle = static_cast<double>(is->second.idle - was->second.idle);
        const auto total = static_cast<double>(is->second.total - was->second.total);
        return std::clamp(1.0 - idle / total, 0.0, 1.0);
    };
    const auto wall = after.wallTime - before.wallTime;
    const auto own = after.ownCpuTime - before.ownCpuTime;
    // Own time in units of whole CPUs: 25 ms of CPU time over 50 ms of wall time is 0.5, and
    // several busy threads can push it above 1.
    const double ownCpus = wall.count() > 0 && own.count() > 0
                               ? static_cast<double>(own.count()) / static_cast<double>(wall.count())
                               : 0.0;

    // The allowed CPUs' busy shares, the busiest first, less this process's
    // own time, taken from the busiest.
    std::vector<double> busy;
    busy.reserve(allowed.size());
    for (const int cpu : allowed) {
        busy.push_back(busyShare(cpu));
    }
    std::ranges::sort(busy, std::greater<>());
    // Own time is used up from the busiest CPU down, never taking a share below 0: with shares 0.9
    // and 0.3 and 1.0 to take off, the first becomes 0 and the second 0.2.
    double ownLeft = ownCpus;
    for (double& share : busy) {
        const double ours = std::min(share, ownLeft);
        share -= ours;
        ownLeft -= ours;
    }

    // The room a thread finds on each allowed CPU, the most first: what the
    // others leave idle, and beside a task that keeps the CPU busy the fair
    // half the scheduler gives it. The count whose threads do the most
    // together.
    constexpr double fairHalf = 0.5;
    std::vector<double> room;
    room.reserve(busy.size());
    for (const double share : busy) {
        room.push_back(std::max(1.0 - share, fairHalf));
    }
    std::ranges::sort(room, std::greater<>());
    int best = 1;
    double most = 0.0;
    // With room sorted downwards, room[i] is the least among the first i + 1 CPUs and sets the
    // pace for all of them. Room 1, 1, 1, 0.5 gives 1, 2, 3, 2, so three threads win; four times
    // 0.5 gives 0.5, 1, 1.5, 2, so four do. The small margin keeps rounding noise from deciding a
    // tie, which goes to the lower count.
    for (std::size_t i = 0; i < room.size(); ++i) {
        const double together = static_cast<double>(i + 1) * room[i];
        if (together > most + 1e-9) {
            most = together;
            best = static_cast<int>(i + 1);
        }
    }
    // At least 1 even for an empty list, and the lower bound is capped by it, because std::clamp
    // needs its bounds in order.
    const int mostAllowed = std::max(static_cast<int>(allowed.size()), 1);
    constexpr int fewest = 2;
    return std::clamp(best, std::min(fewest, mostAllowed), mostAllowed);
}

std::vector<int> FreeCpus::allowed() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set) != 0) {
                cpus.push_back(cpu);
            }
        }
    }
    if (cpus.empty()) {
        // sysconf returns -1 on failure, which the clamp turns into one CPU. The numbers are then
        // assumed to run from 0 without gaps.
        const long online = std::clamp(sysconf(_SC_NPROCESSORS_ONLN), 1L, static_cast<long>(CPU_SETSIZE));
        for (int cpu = 0; cpu < online; ++cpu) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

FreeCpus::Sample FreeCpus::sample() {
    Sample sample;
    sample.wallTime = std::chrono::steady_clock::now().time_since_epoch();
    sample.ownCpuTime = processCpuTime();
    std::ifstream in("/proc/stat");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (auto cpus = parseProcStat(text)) {
        sample.cpus = std::move(*cpus);
    }
    return sample;
}

std::chrono::nanoseconds FreeCpus::waitAfter(std::optional<std::chrono::nanoseconds> age) {
    // A negative age, from a look dated after the current one, is treated like a missing look. For
    // the rest, 20 ms leaves 30 ms to wait, 400 ms leaves none, and 1200 ms asks for a full
    // window.
    if (!age || *age < std::chrono::nanoseconds(0) || *age > reuse) {
        return window;
    }
    return std::max(std::chrono::nanoseconds(window) - *age, std::chrono::nanoseconds(0));
}

int FreeCpus::now(const std::optional<Sample>& begun) {
    const std::vector<int> cpus = allowed();
    // One CPU allows only one answer, so the sleep is spared.
    if (cpus.size() == 1) {
        return 1;
    }
    Sample after = sample();
    std::optional<Sample> before = begun;
    const auto wait = waitAfter(before ? std::optional(after.wallTime - before->wallTime) : std::nullopt);
    // A full window means the earlier look is missing, unusable or brand new, so the look just
    // taken becomes the start. This must happen before the sleep, as after is overwritten there.
    if (!before || wait == window) {
        before = after;
    }
    // Without a wait, the look taken above already closes the interval.
    if (wait > std::chrono::nanoseconds(0)) {
        std::this_thread::sleep_for(wait);
        after = sample();
    }
    return count(*before, after, cpus);
}

int FreeCpus::now() {
    return now(Scope::current());
}

namespace {

// The innermost scope of the calling thread.
thread_local const FreeCpus::Scope* innermost = nullptr;

} // namespace

// Scopes form a stack through outer_, which the destructor restores. They must therefore end in
// reverse order on the thread that made them, or innermost would point to a dead object.
FreeCpus::Scope::Scope(std::optional<Sample> begun)
    : begun_(std::move(begun))
    , outer_(innermost) {
    innermost = this;
}

FreeCpus::Scope::~Scope() {
    innermost = outer_;
}

std::optional<FreeCpus::Sample> FreeCpus::Scope::current() {
    // A scope made without a look hides the outer one's, so now then measures a window of its own.
    return innermost != nullptr ? innermost->begun_ : std::nullopt;
}

} // namespace wf
