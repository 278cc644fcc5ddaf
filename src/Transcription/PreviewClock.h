#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace wf {

// The pause between live-preview runs, behind an interface so tests can run
// the preview loop on virtual time.
class PreviewClock {
public:
    virtual ~PreviewClock() = default;
    // Blocks for `interval`; returns false at once when `stop` is requested
    // (before or during the pause).
    virtual bool sleepFor(std::chrono::nanoseconds interval, std::stop_token stop) = 0;

    // The monotonic clock of the machine.
    static std::shared_ptr<PreviewClock> steady();
};

} // namespace wf
