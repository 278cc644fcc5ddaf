#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wf::tools {

// What the generated Silero-shaped voice-activity model computes.
struct SileroVadFixtureOptions {
    // Set: every weight is zero and the output bias is chosen so that every
    // 512-sample window scores exactly this probability (0 < p < 1).
    std::optional<float> constantProbability;
    // Otherwise: small pseudo-random weights from this seed, so the score
    // depends on the audio.
    std::uint32_t seed = 1;
};

// Writes a model file in the legacy ggml layout that whisper.cpp's
// `whisper_vad_init_from_file_with_params` loads (silero-16k, version 6.2.0,
// window 512, the real tensor names and shapes). Returns an error text on failure.
std::optional<std::string> writeSileroVadFixture(const std::string& path,
                                                 const SileroVadFixtureOptions& options);

} // namespace wf::tools
