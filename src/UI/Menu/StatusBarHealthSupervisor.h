#pragma once

#include "UI/Menu/TrayModel.h"

#include <QPointer>
#include <memory>
#include <mutex>

namespace wf {

// The latest two health values behind one lock, and the three predicates
// the menu bar and the application icon ask. Any thread.
class StatusBarHealthMirror {
public:
    void setLLM(const SmoothingHealth& health);
    void setSTT(const STTHealth& health);

    // Layer 3 installing, degraded or unavailable, or speech-to-text
    // unavailable or unreachable: idle shows as idleWarning.
    bool idleHealthWarning() const;
    // Speech-to-text installing, unavailable, unconfigured or Apple missing.
    bool idleDockError() const;
    // Layer 3 installing, degraded or unavailable, or speech-to-text unreachable.
    bool idleDockWarning() const;

private:
    mutable std::mutex lock_;
    SmoothingHealth llm_ = SmoothingHealth::probing();
    STTHealth stt_ = STTHealth::probing();
};

// Follows both health monitors for the life of the process and keeps the
// panel rows, the warning state and the application icon in step. GUI thread.
class StatusBarHealthSupervisor {
public:
    StatusBarHealthSupervisor() = default;
    ~StatusBarHealthSupervisor();
    StatusBarHealthSupervisor(const StatusBarHealthSupervisor&) = delete;
    StatusBarHealthSupervisor& operator=(const StatusBarHealthSupervisor&) = delete;

    // Once, during start-up. The channels must outlive the supervisor; the
    // model and the reflector are held weakly.
    void attach(SmoothingHealthChannel& smoothingHealthMonitor, STTHealthChannel& sttHealthMonitor,
                TrayModel& trayModel, TaskbarIconReflector& taskbarIconReflector);

    std::shared_ptr<StatusBarHealthMirror> mirror() const { return mirror_; }

private:
    void disconnectChannels();

    std::shared_ptr<StatusBarHealthMirror> mirror_;
    SmoothingHealthChannel* smoothing_ = nullptr;
    STTHealthChannel* stt_ = nullptr;
    int smoothingObserver_ = 0;
    int sttObserver_ = 0;
};

} // namespace wf
