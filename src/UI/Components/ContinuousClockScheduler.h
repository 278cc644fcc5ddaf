#pragma once

#include "Foundation/Scheduler.h"

#include <map>
#include <memory>

class QSocketNotifier;

namespace wf {

// Timers on CLOCK_BOOTTIME (a timerfd watched by the event loop): the delay
// keeps running while the machine sleeps, so a 12 s delay that spans a
// suspend ends at the first wake-up after it. Clocks, posts and background
// work, and timers where a boot-time timerfd cannot be made, are those of the
// scheduler it is made over (the application's one; none: a QtScheduler of
// its own).
class ContinuousClockScheduler final : public Scheduler {
public:
    explicit ContinuousClockScheduler(std::shared_ptr<Scheduler> base = nullptr);
    ~ContinuousClockScheduler() override;
    ContinuousClockScheduler(const ContinuousClockScheduler&) = delete;
    ContinuousClockScheduler& operator=(const ContinuousClockScheduler&) = delete;

    std::chrono::steady_clock::time_point monotonicNow() override;
    QDateTime wallNow() override;
    TimerId schedule(std::chrono::nanoseconds delay, Task task) override;
    void cancel(TimerId id) override;
    void post(Task task) override;
    void runInBackground(Task task) override;

private:
    struct Entry {
        int fd = -1;
        std::unique_ptr<QSocketNotifier> notifier;
        Task task;
    };
    enum class Deletion { now, later };
    void fire(TimerId id);
    static void release(Entry& entry, Deletion deletion);

    std::map<TimerId, Entry> entries_;
    std::shared_ptr<Scheduler> fallback_;
    std::map<TimerId, TimerId> fallbackIds_;
    TimerId next_ = 1;
};

} // namespace wf
