#include "EgressAPI/EgressRefusalLog.h"

#include <vector>

namespace wf {

namespace {

const QString kOtherHost = QStringLiteral("other");

} // namespace

EgressRefusalLog::EgressRefusalLog(std::chrono::duration<double> window, Sink sink)
    : window_(std::chrono::duration_cast<Clock::duration>(window))
    , sink_(std::move(sink)) {
    if (!sink_) {
        sink_ = [](const Refusal& refusal) {
            AppLog::emit(AppLog::Category::egressApi, refusal.level, refusal.message, refusal.event,
                         refusal.meta);
        };
    }
}

void EgressRefusalLog::setWindowOpened(WindowOpened windowOpened) {
    std::lock_guard guard(lock_);
    windowOpened_ = std::move(windowOpened);
}

EgressRefusalLog::Refusal EgressRefusalLog::withCount(Refusal refusal, qint64 count) {
    refusal.meta[QStringLiteral("count")] = QString::number(count);
    return refusal;
}

void EgressRefusalLog::note(const QString& remoteHost, const Refusal& refusal, Clock::time_point now) {
    const QString kind = refusal.event + QLatin1Char('\n') + refusal.message;
    std::optional<Refusal> endedTotal;
    Refusal first;
    WindowOpened opened;
    const Clock::time_point ends = now + window_;
    {
        std::lock_guard guard(lock_);
        QString host = remoteHost;
        if (!windows_.contains(host + QLatin1Char('\n') + kind) && windows_.size() >= kMaxTracked) {
            host = kOtherHost;
        }
        const QString key = host + QLatin1Char('\n') + kind;
        auto found = windows_.find(key);
        if (found != windows_.end() && now < found->ends) {
            ++found->count;
            return;
        }
        // A window that has ended but was not flushed yet gives its total first.
        if (found != windows_.end() && found->count > 1) {
            endedTotal = withCount(found->first, found->count);
        }
        first = refusal;
        if (host == kOtherHost && first.meta.contains(QStringLiteral("remoteHost"))) {
            first.meta[QStringLiteral("remoteHost")] = kOtherHost;
        }
        windows_.insert(key, Window{ends, 1, first});
        opened = windowOpened_;
    }
    if (endedTotal) {
        sink_(*endedTotal);
    }
    sink_(withCount(first, 1));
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
            if (now < it->ends) {
                next = next ? std::min(*next, it->ends) : it->ends;
                ++it;
                continue;
            }
            if (it->count > 1) {
                totals.push_back(withCount(it->first, it->count));
            }
            it = windows_.erase(it);
        }
    }
    for (const Refusal& total : totals) {
        sink_(total);
    }
    return next;
}

void EgressRefusalLog::flushAll() {
    std::vector<Refusal> totals;
    {
        std::lock_guard guard(lock_);
        for (const Window& window : windows_) {
            if (window.count > 1) {
                totals.push_back(withCount(window.first, window.count));
            }
        }
        windows_.clear();
    }
    for (const Refusal& total : totals) {
        sink_(total);
    }
}

} // namespace wf
