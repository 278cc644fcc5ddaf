#pragma once

#include <QDateTime>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace wf {

// The clocks, main-thread timers and thread hops of the application: the
// dictation run (state machine, live preview, pipeline, text stages,
// finisher, delivery) and the views' delays (banners, copy confirmations,
// search debounce). The composition root builds one and hands it on; tests
// inject a fake that runs on virtual time.
class Scheduler {
public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;

    virtual ~Scheduler() = default;

    virtual std::chrono::steady_clock::time_point monotonicNow() = 0;
    virtual QDateTime wallNow() = 0;
    // Main thread: runs `task` once on the main thread after `delay` (a
    // negative delay counts as none). Ids are never 0.
    virtual TimerId schedule(std::chrono::nanoseconds delay, Task task) = 0;
    // Main thread: a cancelled timer never runs. Unknown or spent ids are
    // ignored, also from within the timer's own task.
    virtual void cancel(TimerId id) = 0;
    // Any thread: runs `task` on the main thread soon, in posting order.
    virtual void post(Task task) = 0;
    // Runs `task` off the main thread.
    virtual void runInBackground(Task task) = 0;
};

// The real one: precise Qt timers on the monotonic clock (it stops while the
// machine sleeps), the steady and system clocks, the application's event
// queue, and a one-off queue per background task. A task is let go as soon
// as it has run or been cancelled, and every pending one with the scheduler:
// nothing of it waits for a later turn of the event loop, which may never
// come once the application is ending.
class QtScheduler final : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;
    QtScheduler(const QtScheduler&) = delete;
    QtScheduler& operator=(const QtScheduler&) = delete;

    std::chrono::steady_clock::time_point monotonicNow() override;
    QDateTime wallNow() override;
    TimerId schedule(std::chrono::nanoseconds delay, Task task) override;
    void cancel(TimerId id) override;
    void post(Task task) override;
    void runInBackground(Task task) override;

private:
    class TimerHost;
    struct Pending {
        int qtTimer = 0;
        Task task;
    };

    void fire(int qtTimer);

    // The object whose Qt timers these are; made by the first schedule, on
    // the main thread.
    std::unique_ptr<TimerHost> host_;
    std::map<TimerId, Pending> pending_;
    TimerId next_ = 1;
};

} // namespace wf
