#pragma once

#include "AudioStack/TimedQueue.h"

#include <chrono>
#include <deque>
#include <map>

namespace wf::test {

// A serial queue on a virtual clock: tasks run only when the test says so, on
// the test's thread, and timers fire when the test advances the clock.
class VirtualQueue final : public TimedQueue {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    void async(Task task) override { tasks_.push_back(std::move(task)); }
    void asyncAfter(std::chrono::milliseconds delay, Task task) override {
        timers_.emplace(now_ + delay, std::move(task));
    }

    TimePoint now() const { return now_; }

    // Runs queued tasks (and what they queue) until none is left.
    void runUntilIdle() {
        while (!tasks_.empty()) {
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            task();
        }
    }

    // Moves the clock forward, running every task and timer that falls due.
    void advance(std::chrono::milliseconds by) {
        const TimePoint target = now_ + by;
        runUntilIdle();
        while (!timers_.empty() && timers_.begin()->first <= target) {
            auto due = timers_.begin();
            now_ = due->first;
            Task task = std::move(due->second);
            timers_.erase(due);
            task();
            runUntilIdle();
        }
        now_ = target;
    }

private:
    TimePoint now_{std::chrono::seconds(1000)};
    std::deque<Task> tasks_;
    std::multimap<TimePoint, Task> timers_;
};

} // namespace wf::test
