#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace wf {

// How many threads the CPUs the calling thread may run on have room for at
// this moment, by what the others on them are doing over a short look at
// /proc/stat: an idle CPU is a thread's whole, one busy part of the time the
// rest of it, one that is busy all the time a fair share beside the tasks
// that keep it busy (the machine's runnable tasks spread over its busy
// CPUs). The CPU time this process used itself meanwhile (a warm-up that is
// stopping, an engine's workers) counts as free: its own threads make way
// for the work that asks. ggml's workers meet after every operation of the
// graph, so a request is as fast as its slowest thread: the count is the one
// whose threads, on the CPUs with the most room, do the most together
// (count × the room of the last of them). On free CPUs that is every one;
// beside one busy loop on an otherwise idle machine one fewer; on CPUs all
// shared with many tasks of other programs (a build), every one again.
// Speech and Layer 3 size their thread pools by it before each request.
// No Qt: the llama wrapper uses it too.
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
        std::optional<int> running;             // runnable tasks ("procs_running")
        std::chrono::nanoseconds ownCpuTime{0}; // this process's, all its threads
        std::chrono::nanoseconds wallTime{0};   // the steady clock
    };

    // How long `now` looks: long enough for a few clock ticks of every CPU
    // (10 ms each), short beside the work that asks.
    static constexpr std::chrono::milliseconds window{50};
    // How old a look begun earlier (`lookAhead`, or the end of the last
    // `now`) may be for `now` to finish it instead of beginning its own.
    static constexpr std::chrono::milliseconds reuse{1000};

    // The "cpuN" lines of /proc/stat's text (the machine's total "cpu" line
    // and every other line skipped); nothing when there is none.
    static std::optional<std::map<int, Sample::Ticks>> parseProcStat(std::string_view text);
    // Its "procs_running" line (the tasks running or waiting for a CPU now,
    // the reader's own thread among them); nothing without one.
    static std::optional<int> parseRunning(std::string_view text);

    // The rule, between two looks, for the `allowed` CPUs: at least 1, at
    // most as many as are allowed. A CPU a look does not know, or whose
    // ticks did not advance, counts as idle (nothing is known against it),
    // all of them when /proc/stat was not read; without "procs_running" a
    // busy CPU counts one task of another program.
    static int count(const Sample& before, const Sample& after, const std::vector<int>& allowed);

    // The CPUs the calling thread may run on (its affinity, which a taskset
    // or a cgroup's cpuset narrows); the online processors when it cannot be
    // read.
    static std::vector<int> allowed();
    // A look now: /proc/stat (no CPUs when it cannot be read), the process's
    // CPU time and the clock.
    static Sample sample();
    // How long `now` still waits when a look was begun `age` ago (nothing:
    // none was): nothing once it is `window` old, the rest of the window
    // before that; the whole window when there is none or it is older than
    // `reuse`, and `now` then begins its own.
    static std::chrono::nanoseconds waitAfter(std::optional<std::chrono::nanoseconds> age);

    // `count` for the calling thread's CPUs since the look begun last
    // (`lookAhead`, or the end of the last `now`, in any thread) when that
    // is at most `reuse` old; otherwise over `window` from now. Blocks for
    // whatever is left of the window (`waitAfter`).
    static int now();
    // Begins a look for the next `now`, without blocking: for work that is
    // known to come (a recording that stops is transcribed once its tail
    // is in), so its look is done by then.
    static void lookAhead();
};

} // namespace wf
