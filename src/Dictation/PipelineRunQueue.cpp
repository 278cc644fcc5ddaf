#include "Dictation/PipelineRunQueue.h"

namespace wf {

PipelineRunQueue::PipelineRunQueue()
    : queue_("de.talvik.wortfunk.pipeline") {}

PipelineRunQueue::~PipelineRunQueue() = default;

void PipelineRunQueue::enqueue(std::function<void()> work, std::function<void()> onDrained) {
    std::lock_guard lock(count_->lock);
    ++count_->pendingRuns;
    // Counted and queued under one lock: concurrent callers form one chain in
    // the order in which they took the lock. The run touches only what it
    // holds, never `this`, which its work may have destroyed.
    queue_.async([count = count_, work = std::move(work), onDrained = std::move(onDrained)] {
        if (work) {
            work();
        }
        bool drained = false;
        {
            std::lock_guard lock(count->lock);
            drained = --count->pendingRuns == 0;
        }
        if (drained && onDrained) {
            onDrained();
        }
    });
}

int PipelineRunQueue::pendingRuns() const {
    std::lock_guard lock(count_->lock);
    return count_->pendingRuns;
}

} // namespace wf
