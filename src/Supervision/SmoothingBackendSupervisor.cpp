#include "Supervision/SmoothingBackendSupervisor.h"

#include "Foundation/SerialQueue.h"
#include "Settings/AppSettings.h"
#include "Supervision/BackendSelector.h"

namespace wf {

SmoothingBackendSupervisor::SmoothingBackendSupervisor(std::shared_ptr<BackendSelector> selector,
                                                       TaskRunner runTask)
    : selector_(std::move(selector))
    , runTask_(std::move(runTask)) {
    if (!runTask_) {
        runTask_ = [](std::function<void()> task) {
            SerialQueue::runOnce("de.talvik.wortfunk.smoothing-supervisor", std::move(task));
        };
    }
}

namespace {

void invalidateThenMaybePrewarm(const std::shared_ptr<BackendSelector>& selector,
                                const SmoothingBackendSupervisor::TaskRunner& runTask,
                                bool prewarmHighQuality) {
    const std::uint64_t generation = selector->beginGeneration();
    runTask([selector, generation, prewarmHighQuality] {
        selector->invalidate();
        if (prewarmHighQuality)
            selector->prewarm(SmoothingBackendChoice::llamaCppHighQuality, generation);
    });
}

} // namespace

void SmoothingBackendSupervisor::attach(AppSettings& settings) {
    // The observers hold the selector and the runner themselves: they may
    // outlive this object.
    AppSettings::Layer3Changes& changes = settings.changes().layer3;
    changes.smoothingBackendChoice.connect(
        [selector = selector_, run = runTask_](SmoothingBackendChoice choice) {
            invalidateThenMaybePrewarm(selector, run, choice == SmoothingBackendChoice::llamaCppHighQuality);
        });
    changes.smoothingRemote.connect([selector = selector_, run = runTask_](const SmoothingRemoteConfig&) {
        invalidateThenMaybePrewarm(selector, run, false);
    });
    // The observer runs on the GUI thread after the switch was stored, so the
    // choice read here is the one in force; a later change of it begins a
    // newer generation and outdates this prewarm.
    changes.prioritizeSmoothingMemory.connect(
        [selector = selector_, run = runTask_, settings = &settings](bool) {
            invalidateThenMaybePrewarm(selector, run,
                                       settings->layer3().smoothingBackendChoice ==
                                           SmoothingBackendChoice::llamaCppHighQuality);
        });
    if (settings.layer3().smoothingBackendChoice == SmoothingBackendChoice::llamaCppHighQuality) {
        const std::uint64_t generation = selector_->beginGeneration();
        runTask_([selector = selector_, generation] {
            selector->prewarm(SmoothingBackendChoice::llamaCppHighQuality, generation);
        });
    }
}

} // namespace wf
