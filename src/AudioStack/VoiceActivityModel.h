#pragma once

#include <QString>
#include <expected>
#include <memory>
#include <span>
#include <vector>

namespace wf {

// A loaded voice-activity network that scores 16 kHz mono audio in windows of
// 512 samples (the last window zero-padded). Not thread-safe: one call at a time.
class VoiceActivityModel {
public:
    static constexpr std::size_t windowSamples = 512;

    virtual ~VoiceActivityModel() = default;

    // One speech probability (0…1) per window, in order; empty for no samples.
    // Fails with an English description.
    virtual std::expected<std::vector<float>, QString>
    windowProbabilities(std::span<const float> samples) = 0;

    // Loads a Silero model file through whisper.cpp (`whisper_vad_*`), on the CPU.
    // Fails with an English description.
    static std::expected<std::unique_ptr<VoiceActivityModel>, QString> load(const QString& modelPath);
};

} // namespace wf
