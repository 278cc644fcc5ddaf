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
// threads, and where some that worked were kept waiting for their CPU while
// the others were not, the answer goes on with that many fewer threads. The
// count only falls within a request: the next one counts afresh. Where the
// whole machine is busy, every thread waits alike and nothing changes. The
// look after a change only starts the next window.
class LlamaThreadWatch {
public:
    static constexpr std::chrono::milliseconds interval{100};

    // A watch over a request that starts with `threads`; its first look now.
    explicit LlamaThreadWatch(std::int32_t threads);

    // Before each decode: the count to decode with now.
    std::int32_t beforeDecode();

    // The rule over two looks `wall` apart: how many of the threads that
    // worked in between (on a CPU or waiting for one, a hundredth of the time
    // at least) waited for their CPU a quarter of the time more than the
    // median of them.
    static std::int32_t heldBack(const ThreadWaits::Sample& before, const ThreadWaits::Sample& after,
                                 std::chrono::nanoseconds wall);

private:
    std::int32_t threads_;
    ThreadWaits::Sample last_;
    std::chrono::steady_clock::time_point lastAt_;
    bool changed_ = false; // at the last look
};

} // namespace wf
