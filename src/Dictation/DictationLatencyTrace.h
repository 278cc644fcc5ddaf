#pragma once

#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"

#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace wf {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// Why a dictation counts as a cold start.
enum class LatencyColdReason { boot, idle };
QString rawValue(LatencyColdReason reason); // "boot", "idle"

// Whole milliseconds of a duration, truncated toward zero.
std::int64_t wholeMilliseconds(std::chrono::nanoseconds duration);

// Summary of the main thread's responsiveness during one dictation.
struct MainThreadLagSummary {
    std::int64_t maxLagMs = 0;
    std::int64_t stalls = 0;
    bool operator==(const MainThreadLagSummary&) const = default;
};

// The time from the hotkey release to the paste, split into phases. A value:
// every holder marks its own copy; the pipeline moves one copy along.
class DictationLatencyTrace {
public:
    enum class Phase {
        mainDispatch,
        tailDrain,
        queueWait,
        gates,
        vad,
        stt,
        lexiconSnapshot,
        layer2Build,
        layer2Run,
        layer3Prep,
        layer3,
        layer3Post,
        mainHop,
        historySave,
        focusCheck,
        paste,
    };
    static constexpr std::array<Phase, 16> allPhases{
        Phase::mainDispatch, Phase::tailDrain,   Phase::queueWait,       Phase::gates,
        Phase::vad,          Phase::stt,         Phase::lexiconSnapshot, Phase::layer2Build,
        Phase::layer2Run,    Phase::layer3Prep,  Phase::layer3,          Phase::layer3Post,
        Phase::mainHop,      Phase::historySave, Phase::focusCheck,      Phase::paste,
    };
    // The case name; also the phase's interval name.
    static QString rawValue(Phase phase);

    DictationLatencyTrace(MonotonicInstant releasedAt, bool signposts);

    // The span since the previous mark is added to `phase`; an interval named
    // after `phase` opens and lasts until the next mark.
    void mark(Phase phase, MonotonicInstant now);
    // Ends the open interval, if any.
    void close();
    // "latencyTotalMs", "latency.<phase>" per marked phase, and when given
    // "latencyPressDispatchMs", "latencyCold", "latencyMainLagMaxMs",
    // "latencyMainStalls". Values are decimal integers except "latencyCold".
    std::map<QString, QString> metadata(std::optional<LatencyColdReason> coldReason,
                                        std::optional<MainThreadLagSummary> mainLag) const;

    MonotonicInstant releasedAt() const { return releasedAt_; }
    MonotonicInstant lastMark() const { return lastMark_; }
    const std::map<Phase, std::chrono::nanoseconds>& phases() const { return phases_; }
    // The phase whose interval is open, if any.
    std::optional<Phase> openInterval() const { return openInterval_; }

    std::optional<std::chrono::nanoseconds> pressDispatch;

private:
    MonotonicInstant releasedAt_;
    bool signposts_;
    MonotonicInstant lastMark_;
    std::map<Phase, std::chrono::nanoseconds> phases_;
    // Linux has no signpost facility the performance tools read; the open
    // interval is kept so that close() semantics and tests hold.
    std::optional<Phase> openInterval_;
};

// Moves the trace out of `slot`, leaving none: a trace is handed on once.
inline std::optional<DictationLatencyTrace> take(std::optional<DictationLatencyTrace>& slot) {
    auto taken = std::move(slot);
    slot.reset();
    return taken;
}

// First dictation after launch, or the first after a long idle time.
class LatencyColdClassifier {
public:
    explicit LatencyColdClassifier(std::chrono::nanoseconds idleLimit)
        : idleLimit_(idleLimit) {}
    // Not thread-safe: the owner calls it under its own lock.
    std::optional<LatencyColdReason> classify(MonotonicInstant now);

private:
    std::chrono::nanoseconds idleLimit_;
    std::optional<MonotonicInstant> lastRun_;
};

// Measures how long the main thread takes to answer a ping sent every
// `interval` from its own queue ("wf.lagprobe"). At most one ping is outstanding, so a long
// block yields one large lag. Thread-safe; the pongs run on `mainQueue`.
class MainThreadLagProbe : public std::enable_shared_from_this<MainThreadLagProbe> {
public:
    using Clock = std::function<MonotonicInstant()>;

    static std::shared_ptr<MainThreadLagProbe> create(std::chrono::nanoseconds interval,
                                                      std::int64_t stallThresholdMs,
                                                      MainThread::Executor mainQueue = MainThread::executor(),
                                                      Clock clock = {});
    ~MainThreadLagProbe();
    MainThreadLagProbe(const MainThreadLagProbe&) = delete;
    MainThreadLagProbe& operator=(const MainThreadLagProbe&) = delete;

    void start();
    // Stops pinging; an outstanding ping counts as lag until now.
    MainThreadLagSummary stop();

    struct State {
        std::optional<MonotonicInstant> pingSentAt;
        std::chrono::nanoseconds maxLag{0};
        std::int64_t stallCount = 0;
    };
    // Records one lag: the maximum grows, a lag of at least `threshold` is a stall.
    static void record(std::chrono::nanoseconds lag, std::chrono::nanoseconds threshold, State& state);

    // One ping cycle (the helper thread's step; public for tests).
    void tick();
    void pong();

private:
    MainThreadLagProbe(std::chrono::nanoseconds interval, std::int64_t stallThresholdMs,
                       MainThread::Executor mainQueue, Clock clock);

    std::chrono::nanoseconds interval_;
    std::chrono::nanoseconds stallThreshold_;
    MainThread::Executor mainQueue_;
    Clock clock_;
    void scheduleTick(std::chrono::nanoseconds delay);

    std::mutex mutex_;
    State state_;
    std::atomic<bool> ticking_{false};
    std::unique_ptr<SerialQueue> queue_; // created by start()
};

} // namespace wf
