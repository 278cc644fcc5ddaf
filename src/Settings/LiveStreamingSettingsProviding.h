#pragma once

#include "Foundation/ChangeSignal.h"

namespace wf {

// The narrow view of the settings that the live-streaming supervisor holds.
// Main thread.
class LiveStreamingSettingsProviding {
public:
    virtual ~LiveStreamingSettingsProviding() = default;
    virtual bool livePillEnabled() const = 0;
    virtual bool liveEgressEnabled() const = 0;
    // Notified when either live-streaming switch changes.
    virtual ChangeSignal<>& liveStreamingSwitchesChanged() = 0;
};

} // namespace wf
