#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace wf {

// How many of the CPUs the calling thread may run on nobody else is using at
// this moment: their idle share over a short look at /proc/stat, plus the
// share this process used itself meanwhile (its own threads, a background
// warm-up or an engine's workers waiting for their next turn, make way for
// the work that asks). Speech and Layer 3 size their thread pools by it
// before each request: ggml's workers meet after every operation of the
// graph, and a worker that shares its CPU with another program holds all the
// others there, so a thread for a CPU someone else keeps busy costs far more
// than it brings. No Qt: the llama wrapper uses it too.
class FreeCpus {
public:
    // One look at the machine.
    struct Sample {
        // A CPU's clock ticks (/proc/stat): idle (with waiting for I/O) and
        // all of them.
        struct Ticks {
            std::uint64_t idle = 0;
            std::uint64_t total = 0;
        };
        std::map<int, Ticks> cpus;              // by CPU number
        std::chrono::nanoseconds ownCpuTime{0}; // this process's, all its threads
        std::chrono::nanoseconds wallTime{0};   // the steady clock
    };

    // How long `now` looks: long enough for a few clock ticks of every CPU
    // (10 ms each), short beside the work that asks.
    static constexpr std::chrono::milliseconds window{50};

    // The "cpuN" lines of /proc/stat's text (the machine's total "cpu" line
    // and every other line skipped); nothing when there is none.
    static std::optional<std::map<int, Sample::Ticks>> parseProcStat(std::string_view text);

    // The rule: the idle shares of the `allowed` CPUs between the samples
    // plus this process's CPU time over the time between them, rounded to a
    // whole CPU, at least 1 and at most as many as are allowed. A CPU neither
    // sample knows, or whose ticks did not advance, counts as free (nothing
    // is known against it); all of them, when /proc/stat was not read.
    static int count(const Sample& before, const Sample& after, const std::vector<int>& allowed);

    // The CPUs the calling thread may run on (its affinity, which a taskset
    // or a cgroup's cpuset narrows); the online processors when it cannot be
    // read.
    static std::vector<int> allowed();
    // A look now: /proc/stat (no CPUs when it cannot be read), the process's
    // CPU time and the clock.
    static Sample sample();
    // `count` over `window` from now for the calling thread's CPUs: blocks
    // for the window.
    static int now();
};

} // namespace wf
