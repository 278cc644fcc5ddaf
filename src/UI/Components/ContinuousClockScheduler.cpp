/*
 * Keeps a delayed task beside a timerfd on the boot-time clock and a socket notifier that wakes
 * the event loop once the descriptor turns readable; firing or cancelling frees both and takes the
 * entry out of the map. When timerfd_create fails, the delay goes to the scheduler underneath, and
 * a second map leads from this class's id to the one that scheduler gave. Ids come from one
 * counter, so an id is in at most one of the two maps. The notifiers need a thread with a running
 * Qt event loop.
 */
#include "UI/Components/ContinuousClockScheduler.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace wf {

ContinuousClockScheduler::ContinuousClockScheduler(std::shared_ptr<Scheduler> base)
    : fallback_(base ? std::move(base) : std::make_shared<QtScheduler>()) {}

ContinuousClockScheduler::~ContinuousClockScheduler() {
    for (auto& [id, entry] : entries_) {
        release(entry, Deletion::now);
    }
}

std::chrono::steady_clock::time_point ContinuousClockScheduler::monotonicNow() {
    return fallback_->monotonicNow();
}

QDateTime ContinuousClockScheduler::wallNow() {
    return fallback_->wallNow();
}

Scheduler::TimerId ContinuousClockScheduler::schedule(std::chrono::nanoseconds delay, Task task) {
    const TimerId id = next_++;
    const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        fallbackIds_[id] = fallback_->schedule(delay, [this, id, task = std::move(task)]() {
            // The mapping goes before the task runs, so a cancel of this id from inside the task
            // finds nothing.
            fallbackIds_.erase(id);
            task();
        });
        return id;
    }
    // A zero it_value disarms a timerfd, so the shortest delay is 1 ns.
    const auto nanos = std::max<std::int64_t>(delay.count(), 1);
    // it_interval stays zero, so the timer fires once. tv_nsec must stay below one second, hence
    // the split: 1.5 s becomes tv_sec 1 and tv_nsec 500'000'000.
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    timerfd_settime(fd, 0, &spec, nullptr);

    Entry entry;
    entry.fd = fd;
    entry.task = std::move(task);
    entry.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(entry.notifier.get(), &QSocketNotifier::activated, [this, id]() { fire(id); });
    entries_.emplace(id, std::move(entry));
    return id;
}

void ContinuousClockScheduler::cancel(TimerId id) {
    if (auto fallback = fallbackIds_.find(id); fallback != fallbackIds_.end()) {
        fallback_->cancel(fallback->second);
        fallbackIds_.erase(fallback);
        return;
    }
    auto found = entries_.find(id);
    if (found == entries_.end()) {
        return;
    }
    release(found->second, Deletion::now);
    entries_.erase(found);
}

void ContinuousClockScheduler::post(Task task) {
    fallback_->post(std::move(task));
}

void ContinuousClockScheduler::runInBackground(Task task) {
    fallback_->runInBackground(std::move(task));
}

void ContinuousClockScheduler::fire(TimerId id) {
    auto found = entries_.find(id);
    if (found == entries_.end()) {
        return;
    }
    // Moved out because the entry is erased before the task runs; the task may then schedule or
    // cancel freely without touching a live entry.
    Task task = std::move(found->second.task);
    // This notifier is the sender of the signal being handled.
    release(found->second, Deletion::later);
    entries_.erase(found);
    task();
}

void ContinuousClockScheduler::release(Entry& entry, Deletion deletion) {
    if (entry.notifier) {
        // The notifier stops watching before the descriptor is closed, as the system may hand the
        // same number to the next file opened.
        entry.notifier->setEnabled(false);
        if (deletion == Deletion::later) {
            entry.notifier.release()->deleteLater();
        } else {
            // Not emitting (a firing entry leaves the map before its task
            // runs), and a deferred delete would never come when the event
            // loop has already ended.
            entry.notifier.reset();
        }
    }
    if (entry.fd >= 0) {
        ::close(entry.fd);
        entry.fd = -1;
    }
}

} // namespace wf
