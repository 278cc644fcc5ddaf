#pragma once

#include <cstdint>
#include <string>

// Tiny model files in the real on-disk formats of whisper.cpp, with random
// weights, so the real loading, inference, abort and error paths can run in
// tests without downloading a model. Deterministic for a given seed.
namespace wf::fixtures {

// A multilingual Whisper model in the legacy ggml format (one encoder and one
// decoder layer, 16-wide state, 128 mel bins, 51866 tokens; token 220 is " ").
// Returns false when the file cannot be written.
bool writeWhisperModel(const std::string& path, std::uint64_t seed = 1);

struct ParakeetOptions {
    std::uint64_t seed = 42;
    // When set, the joint network's output bias is made to pick this one
    // SentencePiece token ("▁" marks word starts) on the first frame, and a
    // duration long enough to end the recording: the model then transcribes
    // any audio as exactly this text.
    std::string fixedPiece;
};

// A Parakeet TDT model shaped like whisper.cpp's own test model (one
// conformer layer, 8-wide state, 10 tokens).
bool writeParakeetModel(const std::string& path, const ParakeetOptions& options = {});

} // namespace wf::fixtures
