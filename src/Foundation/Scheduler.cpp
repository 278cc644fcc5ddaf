#include "Foundation/Scheduler.h"

#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"

#include <QTimer>
#include <algorithm>

namespace wf {

namespace {

// A QTimer may be the sender of the signal being handled: it goes with the
// next turn of the event loop, never under its own emission.
void retire(std::unique_ptr<QTimer> timer) {
    if (timer) {
        timer->stop();
        timer.release()->deleteLater();
    }
}

} // namespace

QtScheduler::QtScheduler() = default;

QtScheduler::~QtScheduler() {
    for (auto& [id, timer] : timers_) {
        retire(std::move(timer));
    }
}

std::chrono::steady_clock::time_point QtScheduler::monotonicNow() {
    return std::chrono::steady_clock::now();
}

QDateTime QtScheduler::wallNow() {
    return QDateTime::currentDateTimeUtc();
}

Scheduler::TimerId QtScheduler::schedule(std::chrono::nanoseconds delay, Task task) {
    const TimerId id = next_++;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Rounded up: a timer never fires before its delay is over.
    const auto ms = std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(delay).count());
    QObject::connect(timer.get(), &QTimer::timeout, [this, id, task = std::move(task)] {
        // Forget the timer first: the task may schedule or cancel again.
        auto found = timers_.find(id);
        if (found == timers_.end()) {
            return;
        }
        std::unique_ptr<QTimer> spent = std::move(found->second);
        timers_.erase(found);
        retire(std::move(spent));
        task();
    });
    timer->start(std::chrono::milliseconds(ms));
    timers_.emplace(id, std::move(timer));
    return id;
}

void QtScheduler::cancel(TimerId id) {
    const auto found = timers_.find(id);
    if (found == timers_.end()) {
        return;
    }
    retire(std::move(found->second));
    timers_.erase(found);
}

void QtScheduler::post(Task task) {
    MainThread::post(std::move(task));
}

void QtScheduler::runInBackground(Task task) {
    SerialQueue::runOnce("de.talvik.wortfunk.dictation.bg", std::move(task));
}

} // namespace wf
