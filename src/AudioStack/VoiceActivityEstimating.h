#pragma once

#include "AudioStack/VoiceActivitySummary.h"

#include <optional>
#include <span>

namespace wf {

// A voice-activity estimator. Both operations block the calling thread until
// the estimate is done (call them from a worker) and never fail: absent means
// that no estimate is possible.
class VoiceActivityEstimating {
public:
    virtual ~VoiceActivityEstimating() = default;

    // `samples`: 16 kHz mono float. The highest speech probability, or none.
    virtual std::optional<float> maxSpeechProbability(std::span<const float> samples) {
        const auto result = summary(samples);
        return result ? std::optional<float>(result->maxProbability) : std::nullopt;
    }

    virtual std::optional<VoiceActivitySummary> summary(std::span<const float> samples) = 0;
};

} // namespace wf
