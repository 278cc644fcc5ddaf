/*
 * Turns an estimator's summary into a speech verdict by comparing its highest chunk probability
 * with a threshold. containsSpeech only narrows what evaluate returns, so the two agree.
 */
#include "AudioStack/VoiceActivityGate.h"

#include <vector>

namespace wf {

VoiceActivityGate::VoiceActivityGate(std::shared_ptr<VoiceActivityEstimating> estimator,
                                     float speechThreshold)
    : estimator_(std::move(estimator))
    , speechThreshold_(speechThreshold) {}

void VoiceActivityGate::prewarm() const {
    const std::vector<float> silence(warmUpSampleCount, 0.0f);
    (void)estimator_->summary(silence);
}

std::optional<VoiceActivityGate::Verdict> VoiceActivityGate::evaluate(std::span<const float> samples) const {
    const auto summary = estimator_->summary(samples);
    if (!summary) {
        return std::nullopt;
    }
    // The comparison is inclusive: a maximum that equals the threshold counts as speech, one just
    // below it does not.
    return Verdict{*summary, summary->maxProbability >= speechThreshold_};
}

std::optional<bool> VoiceActivityGate::containsSpeech(std::span<const float> samples) const {
    const auto verdict = evaluate(samples);
    return verdict ? std::optional<bool>(verdict->containsSpeech) : std::nullopt;
}

} // namespace wf
