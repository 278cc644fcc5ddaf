#include "UI/Menu/StatusBarHealthSupervisor.h"

namespace wf {

void StatusBarHealthMirror::setLLM(const SmoothingHealth& health) {
    std::lock_guard guard(lock_);
    llm_ = health;
}

void StatusBarHealthMirror::setSTT(const STTHealth& health) {
    std::lock_guard guard(lock_);
    stt_ = health;
}

namespace {
bool llmWarns(SmoothingHealth::Case c) {
    return c == SmoothingHealth::Case::installing || c == SmoothingHealth::Case::degraded ||
           c == SmoothingHealth::Case::unavailable;
}
} // namespace

bool StatusBarHealthMirror::idleHealthWarning() const {
    std::lock_guard guard(lock_);
    return llmWarns(llm_.state) || stt_.state == STTHealth::Case::unavailable ||
           stt_.state == STTHealth::Case::remoteUnreachable;
}

bool StatusBarHealthMirror::idleDockError() const {
    std::lock_guard guard(lock_);
    switch (stt_.state) {
    case STTHealth::Case::installing:
    case STTHealth::Case::unavailable:
    case STTHealth::Case::remoteUnconfigured:
    case STTHealth::Case::appleUnavailable:
        return true;
    default:
        return false;
    }
}

bool StatusBarHealthMirror::idleDockWarning() const {
    std::lock_guard guard(lock_);
    return llmWarns(llm_.state) || stt_.state == STTHealth::Case::remoteUnreachable;
}

StatusBarHealthSupervisor::~StatusBarHealthSupervisor() {
    disconnectChannels();
}

void StatusBarHealthSupervisor::disconnectChannels() {
    if (smoothing_ != nullptr) {
        smoothing_->removeObserver(smoothingObserver_);
    }
    if (stt_ != nullptr) {
        stt_->removeObserver(sttObserver_);
    }
    smoothing_ = nullptr;
    stt_ = nullptr;
}

void StatusBarHealthSupervisor::attach(SmoothingHealthChannel& smoothingHealthMonitor,
                                       STTHealthChannel& sttHealthMonitor, TrayModel& trayModel,
                                       TaskbarIconReflector& taskbarIconReflector) {
    auto mirror = std::make_shared<StatusBarHealthMirror>();
    mirror->setLLM(smoothingHealthMonitor.health());
    mirror->setSTT(sttHealthMonitor.health());
    mirror_ = mirror;

    trayModel.idleHealthWarningProvider = [mirror]() { return mirror->idleHealthWarning(); };
    taskbarIconReflector.idleDockErrorProvider = [mirror]() { return mirror->idleDockError(); };
    taskbarIconReflector.idleDockWarningProvider = [mirror]() { return mirror->idleDockWarning(); };

    taskbarIconReflector.apply(TrayState::idle);
    trayModel.setSmoothingHealth(TrayHealthMapper::smoothingSnapshot(smoothingHealthMonitor.health()));
    trayModel.setSttHealth(TrayHealthMapper::sttSnapshot(sttHealthMonitor.health()));

    QPointer<TrayModel> model(&trayModel);
    QPointer<TaskbarIconReflector> reflector(&taskbarIconReflector);
    const auto settleIdle = [model, reflector]() {
        if (!model) {
            return;
        }
        model->refreshIdleAppearance();
        const TrayState state = model->state();
        if ((state == TrayState::idle || state == TrayState::idleWarning) && reflector) {
            reflector->apply(state);
        }
    };

    disconnectChannels();
    smoothing_ = &smoothingHealthMonitor;
    stt_ = &sttHealthMonitor;
    smoothingObserver_ =
        smoothingHealthMonitor.observe([mirror, model, settleIdle](const SmoothingHealth& health) {
            mirror->setLLM(health);
            if (model) {
                model->setSmoothingHealth(TrayHealthMapper::smoothingSnapshot(health));
            }
            settleIdle();
        });
    sttObserver_ = sttHealthMonitor.observe([mirror, model, settleIdle](const STTHealth& health) {
        mirror->setSTT(health);
        if (model) {
            model->setSttHealth(TrayHealthMapper::sttSnapshot(health));
        }
        settleIdle();
    });
}

} // namespace wf
