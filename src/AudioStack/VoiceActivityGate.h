#pragma once

#include "AudioStack/VoiceActivityEstimating.h"

#include <memory>
#include <optional>
#include <span>

namespace wf {

// The second gate of a dictation: does the recording contain speech? An
// immutable value, usable from any thread; every call blocks until the
// estimator has answered (call from a worker).
class VoiceActivityGate {
public:
    static constexpr float defaultSpeechThreshold = 0.85f;
    // One second of silence at 16 kHz: loads the model and runs one inference.
    static constexpr std::size_t warmUpSampleCount = 16000;

    struct Verdict {
        VoiceActivitySummary summary;
        bool containsSpeech = false;
        bool operator==(const Verdict&) const = default;
    };

    VoiceActivityGate(std::shared_ptr<VoiceActivityEstimating> estimator,
                      float speechThreshold = defaultSpeechThreshold);

    // Asks for a summary of the warm-up input and discards it.
    void prewarm() const;
    // Absent when the estimator gives no summary (the gate has no verdict);
    // speech when the highest chunk probability reaches the threshold.
    std::optional<Verdict> evaluate(std::span<const float> samples) const;
    std::optional<bool> containsSpeech(std::span<const float> samples) const;

    float speechThreshold() const { return speechThreshold_; }

private:
    std::shared_ptr<VoiceActivityEstimating> estimator_;
    float speechThreshold_;
};

} // namespace wf
