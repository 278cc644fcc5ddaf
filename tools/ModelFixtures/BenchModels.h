#pragma once

#include <expected>
#include <string>

// Models of realistic shape with random weights, for benchmarks only: their
// speed is that of the real models, their answers are noise. Written on first
// use into a cache folder outside the clone and reused after that; never needed
// by unit tests.
namespace wf::fixtures {

// $WORTFUNK_MODEL_CACHE, else $XDG_CACHE_HOME/wortfunk-models, else
// ~/.cache/wortfunk-models.
std::string benchModelFolder();

// A Qwen3 model of the 0.6B class (28 layers, 1024 wide, 16 query and 8
// key-value heads of 128, feed-forward 3072, tied output, 151,936 tokens) with
// the Qwen byte-level BPE vocabulary of the dependency prefix and a ChatML chat
// template, quantised to Q4_K_M with the prefix's llama-quantize. Returns its
// path, or what went wrong.
std::expected<std::string, std::string> qwen3SmallBenchModel();

// The same for the 4B class the application ships (36 layers, 2560 wide, 32
// query and 8 key-value heads of 128, feed-forward 9728, tied output); needs
// about 8 GB of free disk while it is written.
std::expected<std::string, std::string> qwen3FourBBenchModel();

// A Whisper model of the multilingual "base" shape (6 + 6 layers, 512 wide,
// 80 mel bins) in the legacy ggml format, f32 weights.
std::expected<std::string, std::string> whisperBaseBenchModel();

} // namespace wf::fixtures
