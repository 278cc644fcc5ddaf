#pragma once

#include "Foundation/SerialQueue.h"

#include <functional>
#include <mutex>

namespace wf {

// Runs dictation work strictly one at a time, in enqueue order, on one worker
// thread ("wf.pipeline"), and reports once per busy period when the last
// pending run has finished. Any thread may enqueue.
class PipelineRunQueue {
public:
    PipelineRunQueue();
    ~PipelineRunQueue();
    PipelineRunQueue(const PipelineRunQueue&) = delete;
    PipelineRunQueue& operator=(const PipelineRunQueue&) = delete;

    // `work` runs on the worker after every earlier run; `onDrained` runs on
    // the worker right after it when no other run is pending. Returns at once.
    void enqueue(std::function<void()> work, std::function<void()> onDrained);

    int pendingRuns() const;
    // Waits until every run enqueued so far has finished (tests, shutdown).
    void drain() { queue_.drain(); }

private:
    bool finishRun();

    mutable std::mutex lock_;
    int pendingRuns_ = 0;
    SerialQueue queue_;
};

} // namespace wf
