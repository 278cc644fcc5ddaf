/*
 * Runs one-shot actions later from the event loop, either through QTimers or through boot-time
 * timerfds watched by socket notifiers. Both schedulers hand out a token, keep the pending work in
 * a map under it and drop that entry before the action runs, so a running action finds its own
 * token already spent. Destroying a scheduler drops what is still pending without running it.
 */
#include "UI/Components/MainScheduler.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace wf {

QtMainScheduler::QtMainScheduler() = default;
// Defined here because destroying the map deletes the QTimers, a type the header only declares.
QtMainScheduler::~QtMainScheduler() = default;

MainScheduler::Token QtMainScheduler::schedule(std::chrono::milliseconds delay, Action action) {
    const Token token = next_++;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, [this, token, action = std::move(action)]() {
        // Forget the timer first: the action may schedule or cancel again.
        auto found = timers_.find(token);
        if (found == timers_.end()) {
            return;
        }
        std::unique_ptr<QTimer> spent = std::move(found->second);
        timers_.erase(found);
        // The timer is the sender of the signal being handled, so the event loop deletes it once
        // this handler has returned.
        spent.release()->deleteLater();
        action();
    });
    timer->start(std::max<std::chrono::milliseconds>(delay, std::chrono::milliseconds(0)));
    timers_.emplace(token, std::move(timer));
    return token;
}

void QtMainScheduler::cancel(Token token) {
    timers_.erase(token);
}

ContinuousClockScheduler::ContinuousClockScheduler() = default;

ContinuousClockScheduler::~ContinuousClockScheduler() {
    for (auto& [token, entry] : entries_) {
        release(entry);
    }
}

MainScheduler::Token ContinuousClockScheduler::schedule(std::chrono::milliseconds delay, Action action) {
    const Token token = next_++;
    const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        // The fallback counts tokens of its own; the map ties the caller's token to that one so
        // that cancel() can find it.
        fallbackTokens_[token] = fallback_.schedule(delay, [this, token, action = std::move(action)]() {
            fallbackTokens_.erase(token);
            action();
        });
        return token;
    }
    // A zero it_value disarms a timerfd, so the shortest delay is 1 ns.
    const auto nanos = std::max<std::int64_t>(std::chrono::nanoseconds(delay).count(), 1);
    // Zeroed, so it_interval stays 0 and the timer expires once. 1500 ms become 1 s and
    // 500,000,000 ns, as tv_nsec has to stay below one second; a negative delay ends up as 1 ns.
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    timerfd_settime(fd, 0, &spec, nullptr);

    Entry entry;
    entry.fd = fd;
    entry.action = std::move(action);
    entry.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(entry.notifier.get(), &QSocketNotifier::activated, [this, token]() { fire(token); });
    entries_.emplace(token, std::move(entry));
    return token;
}

void ContinuousClockScheduler::cancel(Token token) {
    if (auto fallback = fallbackTokens_.find(token); fallback != fallbackTokens_.end()) {
        fallback_.cancel(fallback->second);
        fallbackTokens_.erase(fallback);
        return;
    }
    auto found = entries_.find(token);
    if (found == entries_.end()) {
        return;
    }
    release(found->second);
    entries_.erase(found);
}

void ContinuousClockScheduler::fire(Token token) {
    auto found = entries_.find(token);
    if (found == entries_.end()) {
        return;
    }
    // Moved out first, since erasing the entry would destroy the action before it could run.
    Action action = std::move(found->second.action);
    release(found->second);
    entries_.erase(found);
    action();
}

void ContinuousClockScheduler::release(Entry& entry) {
    if (entry.notifier) {
        // Switched off before the descriptor is closed, so the event loop never watches a closed
        // or reused number.
        entry.notifier->setEnabled(false);
        // The notifier may be the sender of the signal being handled.
        entry.notifier.release()->deleteLater();
    }
    if (entry.fd >= 0) {
        ::close(entry.fd);
        entry.fd = -1;
    }
}

} // namespace wf
