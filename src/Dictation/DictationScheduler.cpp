/*
 * Runs timers on the GUI thread as single-shot `QTimer`s kept by id, and passes other work on to
 * the main thread or to a background thread. A timer's entry lives in `timers_` from `schedule`
 * until it fires or is cancelled, whichever comes first.
 */
#include "Dictation/DictationScheduler.h"

#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"

#include <QTimer>
#include <thread>

namespace wf {

QtDictationScheduler::QtDictationScheduler(QObject* parent)
    : QObject(parent) {}

QtDictationScheduler::~QtDictationScheduler() {
    for (auto& [id, timer] : timers_) {
        if (timer) {
            timer->stop();
        }
    }
}

MonotonicInstant QtDictationScheduler::monotonicNow() {
    return std::chrono::steady_clock::now();
}

QDateTime QtDictationScheduler::wallNow() {
    return QDateTime::currentDateTimeUtc();
}

DictationScheduler::TimerId QtDictationScheduler::schedule(std::chrono::nanoseconds delay, Task task) {
    const TimerId id = nextId_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Rounds up so that a task never gets a shorter interval than asked for: 1.2 ms becomes 2 ms,
    // and a negative delay becomes 0.
    const auto ms = std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(delay).count());
    timer->setInterval(std::chrono::milliseconds(ms));
    QObject::connect(timer, &QTimer::timeout, this, [this, id, timer, task = std::move(task)] {
        // The entry goes before the task runs, so a task that cancels its own id finds nothing.
        // The timer is deleted later because this code runs inside its signal.
        timers_.erase(id);
        timer->deleteLater();
        task();
    });
    timers_[id] = timer;
    timer->start();
    return id;
}

void QtDictationScheduler::cancel(TimerId id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) {
        return;
    }
    if (it->second) {
        it->second->stop();
        it->second->deleteLater();
    }
    timers_.erase(it);
}

void QtDictationScheduler::post(Task task) {
    MainThread::post(std::move(task));
}

void QtDictationScheduler::runInBackground(Task task) {
    SerialQueue::runOnce("de.talvik.wortfunk.dictation.bg", std::move(task));
}

} // namespace wf
