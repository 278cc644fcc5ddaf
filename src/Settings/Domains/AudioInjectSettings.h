#pragma once

#include <QString>
#include <optional>

namespace wf {

// The `audioInject` settings group.
struct AudioInjectSettings {
    // RMS level below which the signal detector calls a recording silent.
    double silenceRmsThreshold = 0.005;
    // The voice-activity gate runs on finished recordings.
    bool vadEnabled = false;
    // The injection guard of the text delivery runs in its strict mode.
    bool strictInjectionMode = false;
    // The chosen microphone; absent means the system's default input.
    std::optional<QString> inputDeviceUID;

    bool operator==(const AudioInjectSettings&) const = default;
};

} // namespace wf
