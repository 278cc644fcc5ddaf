#include "WortfunkLlama/LlamaThreadWatch.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

namespace wf {

LlamaThreadWatch::LlamaThreadWatch(std::int32_t threads)
    : threads_(std::max(threads, 1))
    , fewest_((threads_ + 1) / 2)
    , last_(threads_ > 1 ? ThreadWaits::sample() : ThreadWaits::Sample{})
    , lastAt_(std::chrono::steady_clock::now()) {}

std::int32_t LlamaThreadWatch::beforeDecode() {
    if (threads_ <= fewest_) {
        return threads_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastAt_ < interval) {
        return threads_;
    }
    ThreadWaits::Sample sample = ThreadWaits::sample();
    // The window after a change shows the threads settling on their CPUs
    // anew, not what keeps them there: it is not judged.
    const bool settling = std::exchange(changed_, false);
    const std::int32_t held = settling ? 0 : heldBack(last_, sample, now - lastAt_);
    if (held > 0) {
        threads_ = std::max(threads_ - held, fewest_);
        changed_ = true;
    }
    last_ = std::move(sample);
    lastAt_ = now;
    return threads_;
}

std::int32_t LlamaThreadWatch::heldBack(const ThreadWaits::Sample& before, const ThreadWaits::Sample& after,
                                        std::chrono::nanoseconds wall) {
    if (wall.count() <= 0) {
        return 0;
    }
    const auto share = [&](std::chrono::nanoseconds time) {
        return static_cast<double>(time.count()) / static_cast<double>(wall.count());
    };
    std::vector<double> waits;
    for (const auto& [thread, is] : after) {
        const auto was = before.find(thread);
        if (was == before.end()) {
            continue;
        }
        const auto ran = is.running - was->second.running;
        const auto waited = is.waiting - was->second.waiting;
        // Threads that waited at the meetings for the one held back spend
        // most of the window asleep: a hundredth of it counts as work.
        constexpr double worked = 0.01;
        if (ran.count() < 0 || waited.count() < 0 || share(ran + waited) < worked) {
            continue;
        }
        waits.push_back(share(waited));
    }
    if (waits.size() < 2) {
        return 0;
    }
    // Those kept waiting while their siblings ran: a busy loop that stays
    // on one CPU.
    std::ranges::sort(waits);
    const double median = waits[(waits.size() - 1) / 2];
    constexpr double heldMore = 0.25;
    const auto apart = std::ranges::count_if(waits, [&](double wait) { return wait >= median + heldMore; });
    // The CPUs other work took from the threads in all: a loop the
    // scheduler moves from CPU to CPU keeps one thread or another waiting,
    // each a little.
    const double taken = std::accumulate(waits.begin(), waits.end(), 0.0);
    return static_cast<std::int32_t>(std::max<long>(apart, std::lround(taken)));
}

} // namespace wf
