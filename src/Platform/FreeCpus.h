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
// /proc/stat, CPU by CPU and only on those CPUs: an idle CPU is a thread's
// whole; a busy one the part it leaves idle, at least a fair half beside the
// task that keeps it busy (how many tasks wait on one CPU the kernel does not
// tell here, and the machine's runnable tasks belong to CPUs this process may
// not use as much as to its own). The CPU time this process used itself
// meanwhile (a warm-up that is stopping, an engine's workers) counts as
// free: its own threads make way for the work that asks. ggml's workers meet
// after every operation of the graph, so a request is as fast as its slowest
// thread: the count is the one whose threads, on the CPUs with the most room,
// do the most together (count × the room of the last of them), and never
// fewer than two where two are allowed (two or more did best in every
// condition measured, bench/README.md). On free CPUs that is every one;
// beside one busy loop on an otherwise idle machine one fewer; on CPUs all
// shared with the tasks of other programs (a build), every one again.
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
        std::chrono::nanoseconds ownCpuTime{0}; // this process's, all its threads
        std::chrono::nanoseconds wallTime{0};   // the steady clock
    };

    // How long `now` looks: long enough for a few clock ticks of every CPU
    // (10 ms each), short beside the work that asks.
    static constexpr std::chrono::milliseconds window{50};
    // How old a look begun earlier may be for `now` to finish it instead of
    // beginning its own.
    static constexpr std::chrono::milliseconds reuse{1000};

    // The "cpuN" lines of /proc/stat's text (the machine's total "cpu" line
    // and every other line skipped); nothing when there is none.
    static std::optional<std::map<int, Sample::Ticks>> parseProcStat(std::string_view text);

    // The rule, between two looks, for the `allowed` CPUs: at least 1 (2
    // where two or more are allowed), at most as many as are allowed. A CPU
    // a look does not know, or whose ticks did not advance, counts as idle
    // (nothing is known against it), all of them when /proc/stat was not
    // read.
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

    // `count` for the calling thread's CPUs since `begun` (a look the work
    // that asks began earlier: a dictation at the hotkey's release) when
    // that is at most `reuse` old; otherwise over `window` from now. Blocks
    // for whatever is left of the window (`waitAfter`).
    static int now(const std::optional<Sample>& begun);
    // `now` with the look of the calling thread's `Scope`.
    static int now();

    // The look a piece of work began, for the engines the calling thread
    // asks for it: a dictation begins one as the hotkey is let go, and its
    // speech and Layer-3 requests finish it instead of waiting for a window
    // of their own. It belongs to the thread that sets it and ends with the
    // object; an engine that hands the work to a thread of its own takes
    // `current()` along and sets it there.
    class Scope {
    public:
        explicit Scope(std::optional<Sample> begun);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        // The innermost scope's look on the calling thread; nothing outside
        // every scope.
        static std::optional<Sample> current();

    private:
        std::optional<Sample> begun_;
        const Scope* outer_ = nullptr;
    };
};

} // namespace wf
