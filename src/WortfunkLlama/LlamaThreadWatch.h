#pragma once

#include "Platform/ThreadWaits.h"

#include <chrono>
#include <cstdint>

namespace wf {

// Watches a request's answer between its decodes, for work of another
// program that arrived after the request counted its threads. The answer
// decodes one token at a time, in many small operations after each of which
// ggml's threads meet: one thread that has to share its CPU with a busy loop
// holds every other one up at every meeting, and the request takes several
// times as long as it would with one thread fewer (bench/README.md). So
// every `interval` it looks at the scheduler's accounting of this process's
// threads and takes away as many threads as other work keeps from them: the
// CPU time they waited for in all, or the threads kept waiting while the
// others were not, whichever is more. The count only falls within a
// request, to half the start at the fewest (a machine busy everywhere, where
// two threads of four did best), and the next request counts afresh. The
// look after a change only starts the next window.
class LlamaThreadWatch {
public:
    static constexpr std::chrono::milliseconds interval{100};

    // A watch over a request that starts with `threads`; its first look now.
    explicit LlamaThreadWatch(std::int32_t threads);

    // Before each decode: the count to decode with now.
    std::int32_t beforeDecode();

    // The rule over two looks `wall` apart, over the threads that worked in
    // between (on a CPU or waiting for one, a hundredth of the time at
    // least): their waits for a CPU added up and rounded, or how many of
    // them waited a quarter of the time more than their median, the more
    // of the two; 0 where fewer than two worked.
    static std::int32_t heldBack(const ThreadWaits::Sample& before, const ThreadWaits::Sample& after,
                                 std::chrono::nanoseconds wall);

private:
    std::int32_t threads_;
    std::int32_t fewest_; // half the start, rounded up
    ThreadWaits::Sample last_;
    std::chrono::steady_clock::time_point lastAt_;
    bool changed_ = false; // at the last look
};

} // namespace wf
