#pragma once

#include "Foundation/Scheduler.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace wf::test {

// Virtual time for the main thread's timers; `post` may come from any thread
// and runs when the test pumps or advances. The test thread plays the main
// thread; background work runs at once on the caller's thread.
class FakeScheduler final : public Scheduler {
public:
    std::chrono::steady_clock::time_point monotonicNow() override { return monotonic_; }
    QDateTime wallNow() override { return wall_; }
    TimerId schedule(std::chrono::nanoseconds delay, Task task) override {
        const TimerId id = nextId_++;
        timers_.emplace(id,
                        Timer{monotonic_ + std::max(delay, std::chrono::nanoseconds(0)), std::move(task)});
        return id;
    }
    void cancel(TimerId id) override { timers_.erase(id); }
    void post(Task task) override {
        // Woken under the lock: once the test thread has taken the task, the
        // poster no longer touches this object, which the test may then end.
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
        wake_.notify_all();
    }
    void runInBackground(Task task) override { task(); }

    // Runs every posted task (also those they post).
    void pump() {
        while (true) {
            Task task;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty()) {
                    return;
                }
                task = std::move(posted_.front());
                posted_.pop_front();
            }
            task();
        }
    }
    // Pumps, waiting for posts from other threads, until `done` holds. A post
    // that lands between the last look and the wait is seen by the wait, so
    // `done` must be made true by posted work or by the test thread. Fails
    // the test after a generous safety limit instead of hanging.
    template <class Pred> bool pumpUntil(Pred done, std::chrono::seconds safety = std::chrono::seconds(20)) {
        const auto giveUp = std::chrono::steady_clock::now() + safety;
        while (true) {
            pump();
            if (done()) {
                return true;
            }
            std::unique_lock lock(mutex_);
            if (!wake_.wait_until(lock, giveUp, [this] { return !posted_.empty(); })) {
                ADD_FAILURE() << "condition not reached";
                return false;
            }
        }
    }
    // Moves virtual time on by `by`, running posted work and every timer that
    // comes due on the way in order of due time (equal times in scheduling
    // order). Work that the last of them posts or schedules for the end
    // itself runs too before this returns.
    void advance(std::chrono::nanoseconds by) {
        const auto end = monotonic_ + by;
        while (true) {
            pump();
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                if (it->second.due <= end && (next == timers_.end() || it->second.due < next->second.due)) {
                    next = it;
                }
            }
            if (next == timers_.end()) {
                if (monotonic_ == end) {
                    return;
                }
                moveTo(end);
                continue;
            }
            moveTo(next->second.due);
            Task task = std::move(next->second.task);
            timers_.erase(next);
            task();
        }
    }
    std::size_t pendingTimers() const { return timers_.size(); }

private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        Task task;
    };
    void moveTo(std::chrono::steady_clock::time_point at) {
        wall_ =
            wall_.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(at - monotonic_).count());
        monotonic_ = at;
    }

    std::chrono::steady_clock::time_point monotonic_{std::chrono::hours(1000)};
    QDateTime wall_ = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    std::map<TimerId, Timer> timers_;
    TimerId nextId_ = 1;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> posted_;
};

} // namespace wf::test
