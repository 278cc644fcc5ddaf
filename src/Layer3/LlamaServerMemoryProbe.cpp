/*
 * Follows one helper process and keeps the latest known memory figure and state flags for the
 * views. A process id brings a first sample, and the timer then runs only while there is both an
 * id and at least one registered viewer. Each timer round either refreshes the figure or counts a
 * failure, and repeated failures lead to a check whether the process still exists.
 */
#include "Layer3/LlamaServerMemoryProbe.h"

#include "Diagnostics/SystemInfo.h"
#include "Layer3/Layer3Log.h"

#include <cerrno>
#include <csignal>

namespace wf {
namespace {

void probeLine(AppLog::Level level, const std::string& line) {
    Layer3Log::postLine(AppLog::Category::postprocess, level, line);
}

} // namespace

LlamaServerMemoryProbe::LlamaServerMemoryProbe(QObject* parent)
    : LlamaServerMemoryProbe(Config{}, parent) {}

LlamaServerMemoryProbe::LlamaServerMemoryProbe(Config config, QObject* parent)
    : QObject(parent)
    , config_(std::move(config)) {
    if (!config_.sample) {
        config_.sample = [](pid_t pid) { return SystemInfo::helperPhysFootprint(pid); };
    }
    if (!config_.isGone) {
        // Signal 0 delivers nothing and only tests for existence. A failure with EPERM means the
        // process exists but belongs to someone else, so ESRCH alone counts as gone.
        config_.isGone = [](pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; };
    }
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(config_.interval);
    connect(&timer_, &QTimer::timeout, this, &LlamaServerMemoryProbe::tick);
}

void LlamaServerMemoryProbe::setBooting(bool booting) {
    if (isBooting_ != booting) {
        isBooting_ = booting;
        Q_EMIT changed();
    }
}

void LlamaServerMemoryProbe::setMemoryPinned(bool pinned) {
    if (isMemoryPinned_ != pinned) {
        isMemoryPinned_ = pinned;
        Q_EMIT changed();
    }
}

void LlamaServerMemoryProbe::setResident(std::optional<std::int64_t> bytes) {
    if (helperResidentBytes_ != bytes) {
        helperResidentBytes_ = bytes;
        Q_EMIT changed();
    }
}

void LlamaServerMemoryProbe::setHelperPID(std::optional<pid_t> pid) {
    currentPID_ = pid;
    if (!pid) {
        setResident(std::nullopt);
        setMemoryPinned(false);
        timer_.stop();
        consecutiveFailures_ = 0;
        probeLine(AppLog::Level::info, "memory probe: PID cleared");
        return;
    }
    // A first sample that fails clears the old figure at once, since that figure may belong to an
    // earlier process.
    const auto sample = config_.sample(*pid);
    setResident(sample);
    probeLine(AppLog::Level::info, fmt::format("memory probe: PID={} firstSample={}", *pid,
                                               sample ? std::to_string(*sample) : std::string("nil")));
    updatePolling();
}

void LlamaServerMemoryProbe::setWatching(QObject* viewer, bool watching) {
    if (viewer == nullptr) {
        return;
    }
    if (!watching) {
        if (viewers_.erase(viewer) > 0) {
            // Drops the `destroyed` connection made below; without this, a viewer that comes and
            // goes would gather one more connection each time.
            QObject::disconnect(viewer, nullptr, this, nullptr);
            updatePolling();
        }
        return;
    }
    if (!viewers_.insert(viewer).second) {
        return;
    }
    // The pointer serves only as a key for the erase and is not dereferenced, as the viewer is
    // already being destroyed.
    connect(viewer, &QObject::destroyed, this, [this, viewer] {
        viewers_.erase(viewer);
        updatePolling();
    });
    const bool wasPolling = timer_.isActive();
    updatePolling();
    if (!wasPolling && timer_.isActive()) {
        tick(); // what was sampled while nobody watched may be old
    }
}

void LlamaServerMemoryProbe::updatePolling() {
    const bool wanted = currentPID_.has_value() && !viewers_.empty();
    if (wanted && !timer_.isActive()) {
        consecutiveFailures_ = 0;
        timer_.start();
    } else if (!wanted && timer_.isActive()) {
        timer_.stop();
    }
}

void LlamaServerMemoryProbe::tick() {
    if (!currentPID_) {
        timer_.stop();
        return;
    }
    const pid_t pid = *currentPID_;
    if (const auto sample = config_.sample(pid)) {
        consecutiveFailures_ = 0;
        setResident(sample);
        return;
    }
    ++consecutiveFailures_;
    // The first and second failure in a row keep the last figure; the third asks whether the
    // process is gone.
    if (consecutiveFailures_ < 3) {
        probeLine(AppLog::Level::error,
                  fmt::format("memory probe: pid={} transient nil (#{}) — keeping last value", pid,
                              consecutiveFailures_));
        return;
    }
    if (config_.isGone(pid)) {
        probeLine(AppLog::Level::error, fmt::format("memory probe: pid={} gone (ESRCH) — clearing", pid));
        setHelperPID(std::nullopt);
        return;
    }
    probeLine(AppLog::Level::info, fmt::format("memory probe: pid={} alive after {} nil samples — resuming",
                                               pid, consecutiveFailures_));
    // A living process gets a new count, so three more failures must follow before the next check.
    consecutiveFailures_ = 0;
}

} // namespace wf
