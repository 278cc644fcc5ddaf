#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wf {

// What a GGUF model takes of memory once loaded with a context: its weights,
// the key/value cache (16-bit keys and values of every layer for each token
// of context, plus as much again for the one prompt state kept aside) and the
// compute buffer of one micro-batch (all its logits and the attention scores
// of every head over the whole context). An estimate on the safe side: a
// context that fits by it fits in practice.
//
// Read from the file's header only (no weights, no llama.cpp model); any
// thread.
struct LlamaModelFootprint {
    std::uint64_t weightBytes = 0;
    std::uint64_t layers = 0;
    std::uint64_t kvHeads = 0;
    std::uint64_t heads = 0;
    std::uint64_t keyLength = 0;
    std::uint64_t valueLength = 0;
    std::uint64_t vocabulary = 0;

    // The file's header; absent when it is no GGUF file or lacks the sizes.
    static std::optional<LlamaModelFootprint> read(const std::string& path);

    // Bytes for a context of `contextSize` tokens, decoded in micro-batches
    // of at most `microBatch` tokens.
    std::uint64_t bytesFor(std::int32_t contextSize, std::int32_t microBatch = 512) const;

    bool operator==(const LlamaModelFootprint&) const = default;
};

} // namespace wf
