#pragma once

#include <functional>

namespace wf {

// The narrow view of the settings that the live-streaming supervisor holds.
// Main thread.
class LiveStreamingSettingsProviding {
public:
    virtual ~LiveStreamingSettingsProviding() = default;
    virtual bool livePillEnabled() const = 0;
    virtual bool liveEgressEnabled() const = 0;
    // The slot called when either live-streaming switch changes; assign to replace.
    virtual std::function<void()>& onLiveStreamingChange() = 0;
};

} // namespace wf
