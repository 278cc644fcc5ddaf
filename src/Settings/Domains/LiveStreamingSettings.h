#pragma once

namespace wf {

// The `liveStreaming` settings group: where live partial text goes.
struct LiveStreamingSettings {
    // Shown in the recording overlay.
    bool pillEnabled = false;
    // Published to the transcript API.
    bool egressEnabled = false;

    bool operator==(const LiveStreamingSettings&) const = default;
};

} // namespace wf
