#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace wf {

// Tells when the machine has come back from sleep or hibernation.
class SystemWakeSource {
public:
    virtual ~SystemWakeSource() = default;
    // Calls `onWake` on the main thread after each resume until the returned
    // registration is destroyed. Call on the main thread. Returns nothing when
    // this session cannot tell (no system bus); the caller then simply gets no
    // wake calls.
    virtual std::unique_ptr<QObject> observe(std::function<void()> onWake) = 0;
};

// logind's PrepareForSleep(false) on the system bus. Without a system bus it
// logs that once per process and observes nothing.
std::shared_ptr<SystemWakeSource> makeLogindWakeSource();

// How long the machine has been asleep since boot: CLOCK_BOOTTIME counts
// suspend and hibernation, CLOCK_MONOTONIC does not. It grows only across a
// sleep, so a caller that compares two readings can tell that one happened
// without asking anybody. Any thread; no system call (vDSO).
std::chrono::nanoseconds timeSpentAsleep();

} // namespace wf
