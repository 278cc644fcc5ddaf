/*
 * Collapses repeated refusals into a hash of windows keyed by client and kind. note() either
 * raises the count of an open window or opens a new one, which may spend a first record from the
 * shared budget; flush() and flushAll() turn windows into totals and remove them. These three
 * decide what to write under the lock and call the sink after releasing it, so a slow sink does
 * not hold up counting by other callers.
 */
#include "EgressAPI/EgressRefusalLog.h"

#include "EgressAPI/EgressHostPolicy.h"
#include "Logging/AppLogFileSink.h"

#include <vector>

namespace wf {

namespace {

const QString kOtherHost = QStringLiteral("other");
const QString kLoopbackHost = QStringLiteral("loopback");
const QString kRemoteHostKey = QStringLiteral("remoteHost");

} // namespace

EgressRefusalLog::EgressRefusalLog(std::chrono::duration<double> window, Sink sink)
    : window_(std::chrono::duration_cast<Clock::duration>(window))
    , sink_(std::move(sink)) {
    // An empty sink is replaced here, so the other methods call sink_ without testing it.
    if (!sink_) {
        sink_ = [](const Refusal& refusal) {
            AppLog::systemLog(AppLog::Category::egressApi, refusal.level, refusal.message);
            AppLogFileSink::shared().appendOutsideCaused(AppLog::rawValue(AppLog::Category::egressApi),
                                                         AppLog::levelName(refusal.level), refusal.message,
                                                         refusal.event, refusal.meta);
        };
    }
}

void EgressRefusalLog::setWindowOpened(WindowOpened windowOpened) {
    std::lock_guard guard(lock_);
    windowOpened_ = std::move(windowOpened);
}

QString EgressRefusalLog::clientOf(const QString& remoteHost) {
    return EgressHostPolicy::isLoopback(remoteHost) ? kLoopbackHost : remoteHost;
}

EgressRefusalLog::Refusal EgressRefusalLog::withCount(Refusal refusal, qint64 count) {
    refusal.meta[QStringLiteral("count")] = QString::number(count);
    return refusal;
}

// When a loopback window counted refusals from two different addresses, the address in its first
// record would not hold for the whole count, so the total names the shared client instead.
EgressRefusalLog::Refusal EgressRefusalLog::totalOf(const Window& window) {
    Refusal total = withCount(window.first, window.count);
    if (window.mixedAddresses && total.meta.contains(kRemoteHostKey)) {
        total.meta[kRemoteHostKey] = kLoopbackHost;
    }
    return total;
}

void EgressRefusalLog::note(const QString& remoteHost, const Refusal& refusal, Clock::time_point now) {
    const QString kind = refusal.event + QLatin1Char('\n') + refusal.message;
    const QString client = clientOf(remoteHost);
    std::optional<Refusal> endedTotal;
    std::optional<Refusal> first;
    WindowOpened opened;
    const Clock::time_point ends = now + window_;
    {
        std::lock_guard guard(lock_);
        // A window already open for this client counts the refusal, and so
        // does the kind's "other" window when the budget is spent.
        auto found = windows_.find(client + QLatin1Char('\n') + kind);
        const bool ownOpen = found != windows_.end() && now < found->ends;
        if (!ownOpen) {
            // The budget starts over at the first refusal that has no open window of its own once
            // the old period has ended. With 16 first records, clients 1 to 16 open their own
            // windows and client 17 is sent to the "other" window of the same kind.
            if (!budgetEnds_ || now >= *budgetEnds_) {
                budgetEnds_ = ends;
                firstsLeft_ = kFirstRecordsPerWindow;
            }
            if (firstsLeft_ == 0) {
                found = windows_.find(kOtherHost + QLatin1Char('\n') + kind);
            }
        }
        if (found != windows_.end() && now < found->ends) {
            ++found->count;
            if (ownOpen && client == kLoopbackHost) {
                const auto firstHost = found->first.meta.find(kRemoteHostKey);
                found->mixedAddresses = found->mixedAddresses || (firstHost != found->first.meta.end() &&
                                                                  firstHost->second != remoteHost);
            }
            return;
        }
        // A window that has ended but was not flushed yet gives its total first.
        if (found != windows_.end()) {
            if (found->hasUnwritten()) {
                endedTotal = totalOf(*found);
            }
            windows_.erase(found);
        }
        Window window{ends, 1, refusal};
        QString key = client;
        if (firstsLeft_ > 0) {
            --firstsLeft_;
            first = withCount(refusal, 1);
        } else {
            key = kOtherHost;
            // Nothing is written at once for this window, so even a count of 1 must still come out
            // as a total; hasUnwritten() relies on this flag.
            window.firstWritten = false;
            if (window.first.meta.contains(kRemoteHostKey)) {
                window.first.meta[kRemoteHostKey] = kOtherHost;
            }
        }
        windows_.insert(key + QLatin1Char('\n') + kind, window);
        opened = windowOpened_;
    }
    // The ended window's total goes out before the new first record, which keeps the records in
    // the order of their windows.
    if (endedTotal) {
        sink_(*endedTotal);
    }
    if (first) {
        sink_(*first);
    }
    // The callback was copied under the lock and runs after its release, so it can call into this
    // log without deadlock.
    if (opened) {
        opened(ends);
    }
}

std::optional<EgressRefusalLog::Clock::time_point> EgressRefusalLog::flush(Clock::time_point now) {
    std::vector<Refusal> totals;
    std::optional<Clock::time_point> next;
    {
        std::lock_guard guard(lock_);
        for (auto it = windows_.begin(); it != windows_.end();) {
            // A window ending exactly at `now` counts as ended: with ends at 5 s and 8 s, a flush
            // at 5 s removes the first and returns 8 s. With no window left open the result is
            // none.
            if (now < it->ends) {
                next = next ? std::min(*next, it->ends) : it->ends;
                ++it;
                continue;
            }
            if (it->hasUnwritten()) {
                totals.push_back(totalOf(*it));
            }
            it = windows_.erase(it);
        }
    }
    for (const Refusal& total : totals) {
        sink_(total);
    }
    return next;
}

// The budget of first records is left as it is, so refusals noted afterwards still draw on the
// current period.
void EgressRefusalLog::flushAll() {
    std::vector<Refusal> totals;
    {
        std::lock_guard guard(lock_);
        for (const Window& window : windows_) {
            if (window.hasUnwritten()) {
                totals.push_back(totalOf(window));
            }
        }
        windows_.clear();
    }
    for (const Refusal& total : totals) {
        sink_(total);
    }
}

} // namespace wf
