#pragma once

#include "Transcription/TranscriptionEngine.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace wf {

// The partials of one streaming session: an unbounded queue that producers
// on any thread fill and one reader drains, ended once. Publishing after the
// end is ignored.
class StreamingPartialQueue {
public:
    void publish(StreamingPartial partial);
    void end();
    bool ended() const;
    // Blocks until a partial is there (returned in order) or the queue has
    // ended and is empty, or `stop` is requested (both: absent).
    std::optional<StreamingPartial> next(std::stop_token stop = {});

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<StreamingPartial> pending_;
    bool ended_ = false;
};

} // namespace wf
