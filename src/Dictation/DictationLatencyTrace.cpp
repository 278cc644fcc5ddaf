/*
 * Times a dictation from release to its last mark and, separately, samples how promptly the main
 * queue responds. Each mark on the trace charges the time since the previous one to a phase, and
 * metadata() turns the sums into strings, adding a cold-start reason and a lag summary if the
 * caller passes them. The probe runs a self-renewing tick on its own serial queue; a tick posts a
 * ping to the main queue, and the pong there records the delay. Tick, pong and stop() share one
 * state under a mutex, and stop() yields the summary.
 */
#include "Dictation/DictationLatencyTrace.h"

namespace wf {

QString rawValue(LatencyColdReason reason) {
    return reason == LatencyColdReason::boot ? QStringLiteral("boot") : QStringLiteral("idle");
}

std::int64_t wholeMilliseconds(std::chrono::nanoseconds duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

QString DictationLatencyTrace::rawValue(Phase phase) {
    switch (phase) {
    case Phase::mainDispatch:
        return QStringLiteral("mainDispatch");
    case Phase::tailDrain:
        return QStringLiteral("tailDrain");
    case Phase::queueWait:
        return QStringLiteral("queueWait");
    case Phase::gates:
        return QStringLiteral("gates");
    case Phase::vad:
        return QStringLiteral("vad");
    case Phase::stt:
        return QStringLiteral("stt");
    case Phase::lexiconSnapshot:
        return QStringLiteral("lexiconSnapshot");
    case Phase::layer2Build:
        return QStringLiteral("layer2Build");
    case Phase::layer2Run:
        return QStringLiteral("layer2Run");
    case Phase::layer3Prep:
        return QStringLiteral("layer3Prep");
    case Phase::layer3:
        return QStringLiteral("layer3");
    case Phase::layer3Post:
        return QStringLiteral("layer3Post");
    case Phase::mainHop:
        return QStringLiteral("mainHop");
    case Phase::historySave:
        return QStringLiteral("historySave");
    case Phase::focusCheck:
        return QStringLiteral("focusCheck");
    case Phase::paste:
        return QStringLiteral("paste");
    }
    // Reached only by a value outside the enumerators; the result is then a null string.
    return {};
}

DictationLatencyTrace::DictationLatencyTrace(MonotonicInstant releasedAt, bool signposts)
    : releasedAt_(releasedAt)
    , signposts_(signposts)
    , lastMark_(releasedAt) {}

void DictationLatencyTrace::mark(Phase phase, MonotonicInstant now) {
    // A phase marked twice accumulates, since a new map entry starts at zero. The phase sums
    // therefore always add up to lastMark_ minus releasedAt_.
    phases_[phase] += now - lastMark_;
    lastMark_ = now;
    if (signposts_) {
        openInterval_ = phase;
    }
}

void DictationLatencyTrace::close() {
    openInterval_.reset();
}

std::map<QString, QString>
DictationLatencyTrace::metadata(std::optional<LatencyColdReason> coldReason,
                                std::optional<MainThreadLagSummary> mainLag) const {
    std::map<QString, QString> meta;
    // Each value is truncated on its own, so the printed phases can add up to less than the total:
    // two phases of 1.6 ms print 1 and 1, the total 3.
    meta[QStringLiteral("latencyTotalMs")] = QString::number(wholeMilliseconds(lastMark_ - releasedAt_));
    for (const auto& [phase, span] : phases_) {
        meta[QStringLiteral("latency.") + rawValue(phase)] = QString::number(wholeMilliseconds(span));
    }
    if (pressDispatch) {
        meta[QStringLiteral("latencyPressDispatchMs")] = QString::number(wholeMilliseconds(*pressDispatch));
    }
    if (coldReason) {
        // The qualifier is needed because the member rawValue(Phase) hides the namespace function
        // here.
        meta[QStringLiteral("latencyCold")] = wf::rawValue(*coldReason);
    }
    if (mainLag) {
        meta[QStringLiteral("latencyMainLagMaxMs")] = QString::number(mainLag->maxLagMs);
        meta[QStringLiteral("latencyMainStalls")] = QString::number(mainLag->stalls);
    }
    return meta;
}

std::optional<LatencyColdReason> LatencyColdClassifier::classify(MonotonicInstant now) {
    std::optional<LatencyColdReason> reason;
    if (!lastRun_) {
        reason = LatencyColdReason::boot;
    } else if (now - *lastRun_ >= idleLimit_) {
        reason = LatencyColdReason::idle;
    }
    // Updated on every call, cold or not, so idle time counts from the previous call. A gap
    // exactly equal to the limit is already idle.
    lastRun_ = now;
    return reason;
}

std::shared_ptr<MainThreadLagProbe> MainThreadLagProbe::create(std::chrono::nanoseconds interval,
                                                               std::int64_t stallThresholdMs,
                                                               MainThread::Executor mainQueue, Clock clock) {
    if (!clock) {
        clock = [] { return std::chrono::steady_clock::now(); };
    }
    // The constructor is private, which rules out make_shared; shared ownership is required
    // because the ticks and pings use weak_from_this().
    return std::shared_ptr<MainThreadLagProbe>(
        new MainThreadLagProbe(interval, stallThresholdMs, std::move(mainQueue), std::move(clock)));
}

MainThreadLagProbe::MainThreadLagProbe(std::chrono::nanoseconds interval, std::int64_t stallThresholdMs,
                                       MainThread::Executor mainQueue, Clock clock)
    : interval_(interval)
    , stallThreshold_(std::chrono::milliseconds(stallThresholdMs))
    , mainQueue_(std::move(mainQueue))
    , clock_(std::move(clock)) {}

MainThreadLagProbe::~MainThreadLagProbe() {
    ticking_ = false;
}

void MainThreadLagProbe::start() {
    if (!queue_) {
        queue_ = std::make_unique<SerialQueue>("de.talvik.wortfunk.lagprobe");
    }
    // Must be set before the first tick is queued, as a tick that finds it false ends the chain.
    ticking_ = true;
    scheduleTick(std::chrono::nanoseconds::zero());
}

void MainThreadLagProbe::scheduleTick(std::chrono::nanoseconds delay) {
    // A weak pointer keeps a pending tick from prolonging the probe's life. The next tick is
    // queued only after this one has run.
    std::weak_ptr<MainThreadLagProbe> weak = weak_from_this();
    queue_->asyncAfter(delay, [weak] {
        auto probe = weak.lock();
        if (!probe || !probe->ticking_) {
            return;
        }
        probe->tick();
        probe->scheduleTick(probe->interval_);
    });
}

MainThreadLagSummary MainThreadLagProbe::stop() {
    ticking_ = false;
    std::lock_guard lock(mutex_);
    // A ping still unanswered is settled here. Sent at 100 ms with stop() at 350 ms and a
    // threshold of 200 ms, it gives a lag of 250 ms and one stall. Clearing it makes a late pong
    // return without counting it again.
    if (state_.pingSentAt) {
        record(clock_() - *state_.pingSentAt, stallThreshold_, state_);
        state_.pingSentAt.reset();
    }
    return {wholeMilliseconds(state_.maxLag), state_.stallCount};
}

void MainThreadLagProbe::record(std::chrono::nanoseconds lag, std::chrono::nanoseconds threshold,
                                State& state) {
    // The caller holds the mutex. Lags below the threshold still raise the maximum.
    state.maxLag = std::max(state.maxLag, lag);
    if (lag >= threshold) {
        ++state.stallCount;
    }
}

void MainThreadLagProbe::tick() {
    {
        std::lock_guard lock(mutex_);
        if (state_.pingSentAt) {
            return;
        }
        // Set before posting, so that the pong finds its start time. The lock is released first
        // because an executor that runs the ping inline would have pong() lock the same
        // non-recursive mutex.
        state_.pingSentAt = clock_();
    }
    std::weak_ptr<MainThreadLagProbe> weak = weak_from_this();
    mainQueue_([weak] {
        if (auto probe = weak.lock()) {
            probe->pong();
        }
    });
}

void MainThreadLagProbe::pong() {
    std::lock_guard lock(mutex_);
    if (!state_.pingSentAt) {
        return;
    }
    record(clock_() - *state_.pingSentAt, stallThreshold_, state_);
    state_.pingSentAt.reset();
}

} // namespace wf
