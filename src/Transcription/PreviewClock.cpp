/*
 * Implements the pause as a timed wait that a stop request can interrupt.
 */
#include "Transcription/PreviewClock.h"

#include <condition_variable>
#include <mutex>

namespace wf {
namespace {

class SteadyPreviewClock final : public PreviewClock {
public:
    bool sleepFor(std::chrono::nanoseconds interval, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        // The predicate stays false and nobody notifies, so only the elapsed interval or the stop
        // token ends the wait; a spurious wake-up just waits on.
        never.wait_for(lock, stop, interval, [] { return false; });
        return !stop.stop_requested();
    }
};

} // namespace

std::shared_ptr<PreviewClock> PreviewClock::steady() {
    static const auto clock = std::make_shared<SteadyPreviewClock>();
    return clock;
}

} // namespace wf
