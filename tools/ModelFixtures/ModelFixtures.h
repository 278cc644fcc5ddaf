#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Tiny model files in the real on-disk formats of whisper.cpp, with random
// weights, so the real loading, inference, abort and error paths can run in
// tests without downloading a model. Deterministic for a given seed.
namespace wf::fixtures {

// A multilingual Whisper model in the legacy ggml format (one encoder and one
// decoder layer, 16-wide state, 128 mel bins, 51866 tokens; token 220 is " ";
// an audio context of 150 positions). It transcribes any recording of up to
// 30 s as one word, deterministic for the seed, and then ends: the short
// audio context keeps the encoder's run to milliseconds.
// Returns false when the file cannot be written.
bool writeWhisperModel(const std::string& path, std::uint64_t seed = 1);

// The sizes of a Whisper model in that format (f32 weights).
struct WhisperShape {
    std::int32_t vocab = 51866;
    std::int32_t state = 16;
    std::int32_t heads = 2;
    std::int32_t layers = 1; // encoder and decoder each
    std::int32_t mels = 128;
    // Encoder positions: the encoder reads the first 2 × this many 10 ms mel
    // frames of each 30 s window, and its attention costs their square.
    std::int32_t audioContext = 150;

    // The shape of the multilingual "base" model.
    static WhisperShape base() { return {51865, 512, 8, 6, 80, 1500}; }
};
bool writeWhisperModel(const std::string& path, const WhisperShape& shape, std::uint64_t seed = 1);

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

// How the generated llama model ends its answer.
enum class LlamaFixtureEnding {
    eos,      // the fixed text, then end of generation
    eosFirst, // end of generation at once: the answer is empty
    neverEos, // the fixed text over and over, never ending by itself
};

// The answer of the generated llama model to any chat prompt, with the blanks
// at both ends that it really produces.
inline constexpr const char* llamaFixtureText = " Grüß Gott aus München. ";
// The answer's pieces in order, one token each (the "never EOS" model repeats them).
std::vector<std::string> llamaFixturePieces();

// A GGUF file of llama architecture at tiny sizes (one layer, 32 wide) with a
// SentencePiece vocabulary: byte-fallback pieces for all 256 bytes, a few
// German word pieces, and the ChatML tokens "<|im_start|>", "<|im_end|>" (the
// end of generation) and "<|endoftext|>" marked as control tokens; it carries a
// ChatML chat template. Its weights make the next token depend only on the
// current one, so after any prompt that ends with the ChatML assistant header
// (a line feed) greedy decoding yields `llamaFixtureText` and then ends as
// `ending` says. The file is padded past 1,000,000 bytes with a metadata
// string. Returns false when the file cannot be written.
bool writeLlamaModel(const std::string& path, LlamaFixtureEnding ending = LlamaFixtureEnding::eos);

// The same vocabulary and chat template in two 64-wide layers of random
// weights: every answer token depends on the whole prompt through attention,
// so a completion shows whether the context's memory held exactly the
// prompt's tokens at their positions. Greedy answers are deterministic.
bool writeRandomLlamaModel(const std::string& path, std::uint64_t seed = 7);

// The random model with 32,768 more word tokens and a weak output
// projection: its logits are flat over a large vocabulary, as those of a
// random model of real size are.
bool writeFlatRandomLlamaModel(const std::string& path);

} // namespace wf::fixtures
