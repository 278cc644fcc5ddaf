/*
 * Estimates how much memory a GGUF model needs from its header alone, without loading the weights.
 * `read` checks the file, looks up the sizes under the model's architecture name and fills gaps
 * with values derived from other fields; it gives nothing when a required field is absent.
 * `bytesFor` then turns those sizes into bytes for a given context and batch.
 */
#include "WortfunkLlama/LlamaModelFootprint.h"

#include <gguf.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

namespace wf {

namespace {

struct GgufDeleter {
    void operator()(gguf_context* context) const { gguf_free(context); }
};
using Gguf = std::unique_ptr<gguf_context, GgufDeleter>;

bool startsWithMagic(const std::string& path) {
    // A file shorter than four bytes fails the read and counts as no match.
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "GGUF";
}

// A whole-number header value of any unsigned or signed width.
std::optional<std::uint64_t> unsignedValue(const gguf_context* gguf, const std::string& key) {
    const std::int64_t id = gguf_find_key(gguf, key.c_str());
    if (id < 0) {
        return std::nullopt;
    }
    // The gguf getters insist on the stored type, so the type is asked first and each width has
    // its own getter.
    switch (gguf_get_kv_type(gguf, id)) {
    case GGUF_TYPE_UINT8:
        return gguf_get_val_u8(gguf, id);
    case GGUF_TYPE_UINT16:
        return gguf_get_val_u16(gguf, id);
    case GGUF_TYPE_UINT32:
        return gguf_get_val_u32(gguf, id);
    case GGUF_TYPE_UINT64:
        return gguf_get_val_u64(gguf, id);
    case GGUF_TYPE_INT32: {
        const std::int32_t value = gguf_get_val_i32(gguf, id);
        // A negative value would become a huge count once unsigned, so it is treated as absent.
        return value >= 0 ? std::optional<std::uint64_t>(value) : std::nullopt;
    }
    case GGUF_TYPE_INT64: {
        const std::int64_t value = gguf_get_val_i64(gguf, id);
        return value >= 0 ? std::optional<std::uint64_t>(value) : std::nullopt;
    }
    case GGUF_TYPE_ARRAY: {
        // Per-layer head counts: the largest decides.
        if (gguf_get_arr_type(gguf, id) != GGUF_TYPE_UINT32 &&
            gguf_get_arr_type(gguf, id) != GGUF_TYPE_INT32) {
            return std::nullopt;
        }
        const auto* values = static_cast<const std::uint32_t*>(gguf_get_arr_data(gguf, id));
        const std::size_t count = gguf_get_arr_n(gguf, id);
        if (values == nullptr || count == 0) {
            return std::nullopt;
        }
        return *std::max_element(values, values + count);
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<LlamaModelFootprint> LlamaModelFootprint::read(const std::string& path) {
    std::error_code error;
    const std::uintmax_t fileBytes = std::filesystem::file_size(path, error);
    if (error || !startsWithMagic(path)) {
        return std::nullopt;
    }
    // With `no_alloc` and no ggml context, only the metadata is read and no tensor data is loaded.
    const Gguf gguf(gguf_init_from_file(path.c_str(), gguf_init_params{.no_alloc = true, .ctx = nullptr}));
    if (!gguf) {
        return std::nullopt;
    }
    const std::int64_t archId = gguf_find_key(gguf.get(), "general.architecture");
    if (archId < 0 || gguf_get_kv_type(gguf.get(), archId) != GGUF_TYPE_STRING) {
        return std::nullopt;
    }
    const std::string arch = gguf_get_val_str(gguf.get(), archId);
    // Size keys carry the architecture as a prefix: for "llama" the layer count is under
    // "llama.block_count".
    const auto field = [&](const char* name) { return unsignedValue(gguf.get(), arch + name); };
    const auto layers = field(".block_count");
    const auto embedding = field(".embedding_length");
    const auto heads = field(".attention.head_count");
    // Zero heads would divide by zero in the key length fallback below.
    if (!layers || !embedding || !heads || *heads == 0) {
        return std::nullopt;
    }
    LlamaModelFootprint footprint;
    footprint.weightBytes = fileBytes;
    footprint.layers = *layers;
    footprint.heads = *heads;
    // Each fallback builds on a value already settled: an embedding of 4096 with 32 heads gives a
    // key length of 128, which the value length then takes over.
    footprint.kvHeads = field(".attention.head_count_kv").value_or(*heads);
    footprint.keyLength = field(".attention.key_length").value_or(*embedding / *heads);
    footprint.valueLength = field(".attention.value_length").value_or(footprint.keyLength);
    const std::int64_t tokensId = gguf_find_key(gguf.get(), "tokenizer.ggml.tokens");
    // The length of the token list comes first, then the size field; with neither, the vocabulary
    // is 0 and the logits add nothing.
    footprint.vocabulary = tokensId >= 0 && gguf_get_kv_type(gguf.get(), tokensId) == GGUF_TYPE_ARRAY
                               ? gguf_get_arr_n(gguf.get(), tokensId)
                               : field(".vocab_size").value_or(0);
    return footprint;
}

std::uint64_t LlamaModelFootprint::bytesFor(std::int32_t contextSize, std::int32_t microBatch) const {
    constexpr std::uint64_t halfFloat = 2;
    constexpr std::uint64_t singleFloat = 4;
    const std::uint64_t context = static_cast<std::uint64_t>(std::max(contextSize, 0));
    // At least one token, but never more than the context holds.
    const std::uint64_t batch =
        std::min<std::uint64_t>(context, static_cast<std::uint64_t>(std::max(microBatch, 1)));
    // 32 layers, 8 key/value heads and lengths of 128 each give 32 · 8 · 256 · 2 = 131072 bytes
    // per token; a context of 4096, counted twice, comes to 1 GiB.
    const std::uint64_t cachePerToken = layers * kvHeads * (keyLength + valueLength) * halfFloat;
    // The cache itself and the one prompt state kept aside beside it.
    const std::uint64_t cache = 2 * cachePerToken * context;
    const std::uint64_t logits = batch * vocabulary * singleFloat;
    const std::uint64_t scores = batch * heads * context * singleFloat;
    // Only the larger of the two work buffers counts. With a batch of 512, 32 heads, a context of
    // 4096 and 32000 vocabulary entries, the scores (about 268 MB) outweigh the logits (about 66
    // MB). One further row of logits is added on top.
    return weightBytes + cache + std::max(logits, scores) + vocabulary * singleFloat;
}

} // namespace wf
