#pragma once

#include "Dictation/DictationLatencyTrace.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

class QTimer;

namespace wf {

// Clocks, main-thread timers and thread hops of a dictation (state machine,
// live preview, pipeline, text stages, finisher and delivery), injected so
// tests can run it on virtual time.
class DictationScheduler {
public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;

    virtual ~DictationScheduler() = default;

    virtual MonotonicInstant monotonicNow() = 0;
    virtual QDateTime wallNow() = 0;
    // Main thread: runs `task` on the main thread after `delay`. Ids are never 0.
    virtual TimerId schedule(std::chrono::nanoseconds delay, Task task) = 0;
    // Main thread: a cancelled timer never runs. Unknown ids are ignored.
    virtual void cancel(TimerId id) = 0;
    // Any thread: runs `task` on the main thread soon, in posting order.
    virtual void post(Task task) = 0;
    // Runs `task` off the main thread.
    virtual void runInBackground(Task task) = 0;
};

// The real one: QTimers on the GUI thread, steady and system clocks, a
// detached thread for background work.
class QtDictationScheduler final : public QObject, public DictationScheduler {
public:
    explicit QtDictationScheduler(QObject* parent = nullptr);
    ~QtDictationScheduler() override;

    MonotonicInstant monotonicNow() override;
    QDateTime wallNow() override;
    TimerId schedule(std::chrono::nanoseconds delay, Task task) override;
    void cancel(TimerId id) override;
    void post(Task task) override;
    void runInBackground(Task task) override;

private:
    std::map<TimerId, QPointer<QTimer>> timers_;
    TimerId nextId_ = 1;
};

} // namespace wf
