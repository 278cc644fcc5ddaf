/*
 * Hands partials from producers to a reader under one mutex, with a condition variable to wake the
 * reader. Ending the queue refuses new partials but leaves the waiting ones to be read.
 */
#include "Transcription/StreamingPartialQueue.h"

namespace wf {

void StreamingPartialQueue::publish(StreamingPartial partial) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) {
            return;
        }
        pending_.push_back(std::move(partial));
    }
    changed_.notify_all();
}

void StreamingPartialQueue::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

bool StreamingPartialQueue::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::optional<StreamingPartial> StreamingPartialQueue::next(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [this] { return !pending_.empty() || ended_; });
    // Tests the queue, not the reason for waking: a partial still waiting is delivered even after
    // `end()` or a stop request.
    if (pending_.empty()) {
        return std::nullopt;
    }
    StreamingPartial partial = std::move(pending_.front());
    pending_.pop_front();
    return partial;
}

} // namespace wf
