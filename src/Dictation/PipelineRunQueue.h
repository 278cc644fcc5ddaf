#pragma once

#include "Foundation/SerialQueue.h"

#include <functional>
#include <memory>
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
    // Shared with the queued runs: a run's work may release the last owner of
    // this queue (the pipeline it drives), and the run still counts itself out.
    struct Count {
        std::mutex lock;
        int pendingRuns = 0;
    };

    std::shared_ptr<Count> count_ = std::make_shared<Count>();
    SerialQueue queue_;
};

} // namespace wf
