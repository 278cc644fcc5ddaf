#pragma once

#include <optional>

namespace wf {

// What the voice-activity model saw in one recording.
struct VoiceActivitySummary {
    float maxProbability = 0.0f;     // highest speech probability of any chunk, 0…1
    std::optional<float> voiceRatio; // share of chunks flagged as voice, 0…1

    bool operator==(const VoiceActivitySummary&) const = default;
};

} // namespace wf
