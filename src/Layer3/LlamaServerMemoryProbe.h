#pragma once

#include <QObject>
#include <QTimer>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

namespace wf {

// What the views follow of the llama-server helper: its resident memory, and
// whether it is booting and runs with its model locked in memory. The helper's
// owner reports the process id and the two flags; the probe samples the
// process at once, then every two seconds while a view shows the memory (and
// never while none does), and clears itself when the process is gone.
//
// Threads: lives on the GUI thread; every member must be called there (the
// helper's owner posts its reports with a queued call). `changed` is emitted
// only when a value actually changes.
class LlamaServerMemoryProbe final : public QObject {
    Q_OBJECT
public:
    // Resident bytes of a process, or absent when they cannot be read.
    using Sampler = std::function<std::optional<std::int64_t>(pid_t)>;
    // Whether a process is certainly gone (signal 0 fails with ESRCH).
    using GoneCheck = std::function<bool(pid_t)>;

    struct Config {
        Sampler sample{};                         // unset: VmRSS from /proc
        GoneCheck isGone{};                       // unset: kill(pid, 0) and ESRCH
        std::chrono::milliseconds interval{2000}; // between samples
    };

    explicit LlamaServerMemoryProbe(QObject* parent = nullptr);
    explicit LlamaServerMemoryProbe(Config config, QObject* parent = nullptr);

    std::optional<std::int64_t> helperResidentBytes() const { return helperResidentBytes_; }
    bool isBooting() const { return isBooting_; }
    bool isMemoryPinned() const { return isMemoryPinned_; }
    std::optional<pid_t> currentPID() const { return currentPID_; }
    bool isPolling() const { return timer_.isActive(); }
    bool isWatched() const { return !viewers_.empty(); }

    void setBooting(bool booting);
    void setMemoryPinned(bool pinned);
    // Starts watching `pid` (first sample at once) or, with none, stops
    // watching and clears the footprint and the pinned flag.
    void setHelperPID(std::optional<pid_t> pid);

    // Whether `viewer` shows the helper's memory now. A viewer that comes
    // while the helper runs gets a fresh sample at once; one that is
    // destroyed stops watching.
    void setWatching(QObject* viewer, bool watching);

    // One sampling round; the timer calls it every interval.
    void tick();

Q_SIGNALS:
    void changed();

private:
    void setResident(std::optional<std::int64_t> bytes);
    // Polls exactly while the helper runs and a viewer watches.
    void updatePolling();

    Config config_;
    QTimer timer_;
    std::optional<std::int64_t> helperResidentBytes_;
    bool isBooting_ = false;
    bool isMemoryPinned_ = false;
    std::optional<pid_t> currentPID_;
    int consecutiveFailures_ = 0;
    std::set<QObject*> viewers_;
};

} // namespace wf
