#include "Dictation/PipelineRunQueue.h"

namespace wf {

PipelineRunQueue::PipelineRunQueue()
    : queue_("de.talvik.wortfunk.pipeline") {}

PipelineRunQueue::~PipelineRunQueue() = default;

void PipelineRunQueue::enqueue(std::function<void()> work, std::function<void()> onDrained) {
    std::lock_guard lock(lock_);
    ++pendingRuns_;
    // Counted and queued under one lock: concurrent callers form one chain in
    // the order in which they took the lock.
    queue_.async([this, work = std::move(work), onDrained = std::move(onDrained)] {
        if (work) {
            work();
        }
        if (finishRun() && onDrained) {
            onDrained();
        }
    });
}

int PipelineRunQueue::pendingRuns() const {
    std::lock_guard lock(lock_);
    return pendingRuns_;
}

bool PipelineRunQueue::finishRun() {
    std::lock_guard lock(lock_);
    --pendingRuns_;
    return pendingRuns_ == 0;
}

} // namespace wf
