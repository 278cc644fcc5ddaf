#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string_view>

namespace wf {

// What each thread of this process has done so far, by the scheduler's own
// accounting (/proc/self/task/<tid>/schedstat): its time on a CPU and its
// time runnable but waiting for one. Two looks tell which threads another
// program's work held back in between: those kept waiting while their
// siblings ran. No Qt: the llama wrapper uses it.
class ThreadWaits {
public:
    struct Times {
        std::chrono::nanoseconds running{0};
        std::chrono::nanoseconds waiting{0};
    };
    // By thread id; empty where the kernel keeps no such accounting.
    using Sample = std::map<int, Times>;

    // One schedstat line: "<running ns> <waiting ns> <time slices>";
    // nothing for any other text.
    static std::optional<Times> parse(std::string_view text);

    // Every thread of this process now.
    static Sample sample();
};

} // namespace wf
