/*
 * Builds model files with random weights in the tensor shapes of real models, and keeps them in a
 * cache folder so that later runs reuse them. For Qwen3 it writes the metadata, a tokenizer copied
 * from a vocabulary file and f16 weights, then has an external tool quantise the result; the
 * Whisper model is written in one step. New files grow under a ".partial" name and reach their
 * final name only when complete, because a file found under that name is used without further
 * checks. Failures come back as text in std::expected.
 */
#include "BenchModels.h"

#include "ModelFixtures.h"

#include <ggml.h>
#include <gguf.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

extern char** environ;

namespace wf::fixtures {

namespace {

namespace fs = std::filesystem;

constexpr const char* whisperFileName = "whisper-base-shape-random.bin";

// The sizes of one Qwen3 model; both shipped sizes tie the output to the embedding.
struct QwenShape {
    const char* name; // "0.6b", "4b"
    std::uint32_t embd;
    std::uint32_t ff;
    std::uint32_t layers;
    std::uint32_t heads;
    std::uint32_t kvHeads;
    // Weights narrower as their fan-in grows, as a trained net starts out.
    // With one spread for every weight, a net as deep and wide as the 4B
    // amplifies the rounding differences between one-token and batched
    // decodes until the two pick different answers, so no draft would ever
    // be kept. Such a net settles on repeating one token; the cost of a
    // decode does not depend on which.
    bool spreadByFanIn;
};
constexpr QwenShape qwenSmall{"0.6b", 1024, 3072, 28, 16, 8, false};
constexpr QwenShape qwenFourB{"4b", 2560, 9728, 36, 32, 8, true};
// The head width is not embd / heads: the 0.6b shape has 16 * 128 = 2048 attention columns for an
// embedding of 1024, the 4b shape 32 * 128 = 4096 for 2560. That is why the key and value lengths
// are written to the metadata.
constexpr std::uint32_t headDim = 128;
// Rows of the embedding tensor. The token list is padded to the same number, so that tokenizer and
// tensor agree.
constexpr std::int64_t vocabRows = 151936;

// A user message "Hi" becomes "<|im_start|>user", a line break, "Hi<|im_end|>" and another line
// break. The doubled backslashes leave "\n" in the stored text for the template engine to
// interpret.
constexpr const char* qwenChatTemplate =
    "{%- for message in messages %}{{- '<|im_start|>' + message['role'] + '\\n' + message['content'] + "
    "'<|im_end|>' + '\\n' }}{%- endfor %}{%- if add_generation_prompt %}{{- '<|im_start|>assistant\\n' }}"
    "{%- endif %}";

// Uniform values in [-scale, scale] from splitmix64.
class Uniform {
public:
    // The same seed gives the same sequence, and so the same weights on each run.
    explicit Uniform(std::uint64_t seed)
        : state_(seed) {}
    float next(float scale) {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        // The top 24 bits fit a float exactly. Divided by 2^23 they cover 0 to just under 2, and
        // less 1 they cover -1 to just under 1; a value of 2^23 gives 0.
        return scale * (static_cast<float>(z >> 40) / static_cast<float>(1 << 23) - 1.0f);
    }

private:
    std::uint64_t state_;
};

// Writes a file next to its final place and renames it there when complete,
// so a cancelled run never leaves a truncated model behind.
struct PartialFile {
    fs::path final;
    // Built from `final`, so it has to stay declared after it. Both lie in one folder, which lets
    // the rename replace the name without copying data.
    fs::path partial;
    explicit PartialFile(fs::path path)
        : final(std::move(path))
        , partial(final.string() + ".partial") {}
    // Also runs after a successful commit, when the partial name no longer exists and the removal
    // does nothing. The error_code overload keeps the destructor from throwing.
    ~PartialFile() {
        std::error_code ignored;
        fs::remove(partial, ignored);
    }
    bool commit() {
        std::error_code error;
        fs::rename(partial, final, error);
        return !error;
    }
};

// Copies the tokenizer keys (tokens, types, merges, special ids, pre-tokenizer)
// of a vocabulary-only GGUF file.
std::expected<std::size_t, std::string> copyTokenizer(gguf_context* out, const std::string& vocabPath) {
    gguf_init_params params{};
    // Only the metadata is read, so no tensor memory is needed.
    params.no_alloc = true;
    gguf_context* vocab = gguf_init_from_file(vocabPath.c_str(), params);
    if (vocab == nullptr) {
        return std::unexpected("cannot read the vocabulary " + vocabPath);
    }
    const std::int64_t tokensKey = gguf_find_key(vocab, "tokenizer.ggml.tokens");
    const std::size_t tokens = tokensKey >= 0 ? gguf_get_arr_n(vocab, tokensKey) : 0;
    // A list longer than the embedding has rows would contain ids without a weight row, so it is
    // refused along with a missing or empty one.
    if (tokens == 0 || tokens > static_cast<std::size_t>(vocabRows)) {
        gguf_free(vocab);
        return std::unexpected("the vocabulary " + vocabPath + " has no usable token list");
    }
    for (std::int64_t i = 0; i < gguf_get_n_kv(vocab); ++i) {
        const std::string key = gguf_get_key(vocab, i);
        if (!key.starts_with("tokenizer.")) {
            continue;
        }
        switch (gguf_get_kv_type(vocab, i)) {
        case GGUF_TYPE_STRING:
            gguf_set_val_str(out, key.c_str(), gguf_get_val_str(vocab, i));
            break;
        case GGUF_TYPE_UINT32:
            gguf_set_val_u32(out, key.c_str(), gguf_get_val_u32(vocab, i));
            break;
        case GGUF_TYPE_INT32:
            gguf_set_val_i32(out, key.c_str(), gguf_get_val_i32(vocab, i));
            break;
        case GGUF_TYPE_BOOL:
            gguf_set_val_bool(out, key.c_str(), gguf_get_val_bool(vocab, i));
            break;
        case GGUF_TYPE_ARRAY: {
            // Per-token arrays grow to the embedding's rows: the extra tokens
            // are unused padding, as in the released files.
            const std::size_t n = gguf_get_arr_n(vocab, i);
            // Per-token arrays are recognised by their length alone; others, such as a merge list
            // of another length, are copied unpadded. With 151,900 tokens, 36 entries from
            // "[PAD151900]" to "[PAD151935]" are added.
            const bool perToken = n == tokens;
            const gguf_type type = gguf_get_arr_type(vocab, i);
            if (type == GGUF_TYPE_STRING) {
                std::vector<std::string> texts;
                for (std::size_t k = 0; k < n; ++k) {
                    texts.emplace_back(gguf_get_arr_str(vocab, i, k));
                }
                for (std::size_t k = n; perToken && k < static_cast<std::size_t>(vocabRows); ++k) {
                    texts.push_back("[PAD" + std::to_string(k) + "]");
                }
                // The pointers are taken only once `texts` is complete, since a growing vector
                // moves its strings and would leave earlier pointers dangling.
                std::vector<const char*> pointers;
                for (const std::string& text : texts) {
                    pointers.push_back(text.c_str());
                }
                gguf_set_arr_str(out, key.c_str(), pointers.data(), pointers.size());
            } else if (perToken && (type == GGUF_TYPE_INT32 || type == GGUF_TYPE_FLOAT32)) {
                static_assert(sizeof(std::int32_t) == sizeof(float));
                // Floats are carried as their 32-bit patterns and never computed with. The padding
                // 0 is also the pattern of 0.0f, so one vector serves both types.
                const auto* data = static_cast<const std::int32_t*>(gguf_get_arr_data(vocab, i));
                std::vector<std::int32_t> values(data, data + n);
                constexpr std::int32_t unusedType = 5;
                values.resize(static_cast<std::size_t>(vocabRows), type == GGUF_TYPE_INT32 ? unusedType : 0);
                gguf_set_arr_data(out, key.c_str(), type, values.data(), values.size());
            } else {
                gguf_set_arr_data(out, key.c_str(), type, gguf_get_arr_data(vocab, i), n);
            }
            break;
        }
        // A tokenizer key of another type is left out of the output without an error.
        default:
            break;
        }
    }
    // The instruct models end their turn with "<|im_end|>".
    for (std::size_t k = 0; k < tokens; ++k) {
        // The index in the list is the token id. This runs after the copy loop so that it replaces
        // an end-of-sequence id taken from the vocabulary.
        if (std::string_view(gguf_get_arr_str(vocab, tokensKey, k)) == "<|im_end|>") {
            gguf_set_val_u32(out, "tokenizer.ggml.eos_token_id", static_cast<std::uint32_t>(k));
        }
    }
    // Freed only after the scan, which reads strings owned by `vocab`.
    gguf_free(vocab);
    gguf_set_val_bool(out, "tokenizer.ggml.add_bos_token", false);
    gguf_set_val_str(out, "tokenizer.chat_template", qwenChatTemplate);
    // The count before padding.
    return tokens;
}

// The f16 model, streamed to disk tensor by tensor (1.2 GB for 0.6B, 8 GB for
// 4B; never all in memory).
std::expected<void, std::string> writeQwenF16(const fs::path& path, const QwenShape& shape) {
    const auto [name, embd, ff, layers, heads, kvHeads, spreadByFanIn] = shape;
    gguf_context* gguf = gguf_init_empty();
    // Frees the context on each of the early returns below.
    const auto cleanup = std::unique_ptr<gguf_context, decltype(&gguf_free)>(gguf, gguf_free);
    gguf_set_val_str(gguf, "general.architecture", "qwen3");
    gguf_set_val_str(gguf, "general.name", (std::string("wortfunk-bench-qwen3-") + name + "-shape").c_str());
    gguf_set_val_u32(gguf, "general.file_type", 1); // mostly f16
    gguf_set_val_u32(gguf, "qwen3.context_length", 40960);
    gguf_set_val_u32(gguf, "qwen3.embedding_length", embd);
    gguf_set_val_u32(gguf, "qwen3.feed_forward_length", ff);
    gguf_set_val_u32(gguf, "qwen3.block_count", layers);
    gguf_set_val_u32(gguf, "qwen3.attention.head_count", heads);
    gguf_set_val_u32(gguf, "qwen3.attention.head_count_kv", kvHeads);
    gguf_set_val_u32(gguf, "qwen3.attention.key_length", headDim);
    gguf_set_val_u32(gguf, "qwen3.attention.value_length", headDim);
    gguf_set_val_f32(gguf, "qwen3.rope.freq_base", 1000000.0f);
    gguf_set_val_f32(gguf, "qwen3.attention.layer_norm_rms_epsilon", 1e-6f);
    if (auto copied = copyTokenizer(gguf, WF_QWEN_VOCAB); !copied) {
        return std::unexpected(copied.error());
    }

    // Tensor descriptions only; the data is generated while writing.
    ggml_init_params params{};
    // Room for 1024 descriptors. Each layer adds 11 tensors to the 2 shared ones, so the 4b shape
    // needs 2 + 36 * 11 = 398; larger shapes have to stay below the limit.
    params.mem_size = 1024 * ggml_tensor_overhead();
    params.no_alloc = true;
    ggml_context* ctx = ggml_init(params);
    const auto freeCtx = std::unique_ptr<ggml_context, decltype(&ggml_free)>(ctx, ggml_free);
    struct Planned {
        ggml_tensor* tensor;
        float scale; // 0: a norm weight of ones
    };
    std::vector<Planned> planned;
    // Each call appends to both the GGUF file and `planned`, so an index means the same tensor in
    // both. An `ne1` of 0 marks a one-dimensional norm weight, stored as f32 rather than f16.
    auto add = [&](const std::string& name, std::int64_t ne0, std::int64_t ne1) {
        ggml_tensor* t = ne1 > 0 ? ggml_new_tensor_2d(ctx, GGML_TYPE_F16, ne0, ne1)
                                 : ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0);
        ggml_set_name(t, name.c_str());
        gguf_add_tensor(gguf, t);
        // Weights of about the spread trained ones have (σ ≈ 0.02, at a
        // fan-in of 1,024 where the spread narrows with the fan-in). The
        // embedding is looked up, not multiplied: it keeps the spread.
        const bool byFanIn = spreadByFanIn && name != "token_embd.weight";
        // Uniform values in ±0.035 have σ = 0.035 / √3 ≈ 0.02. In the 4b shape, attn_q with a
        // fan-in of 2560 gets 0.035 * √0.4 ≈ 0.022, and ffn_down with 9728 gets about 0.011.
        const float spread = byFanIn ? 0.035f * std::sqrt(1024.0f / static_cast<float>(ne0)) : 0.035f;
        planned.push_back({t, ne1 > 0 ? spread : 0.0f});
    };
    add("token_embd.weight", embd, vocabRows);
    add("output_norm.weight", embd, 0);
    // The first size is the input width, the second the output width. In the 0.6b shape attn_q
    // maps 1024 to 2048 and attn_output maps 2048 back to 1024.
    for (std::uint32_t layer = 0; layer < layers; ++layer) {
        const std::string p = "blk." + std::to_string(layer) + ".";
        add(p + "attn_norm.weight", embd, 0);
        add(p + "attn_q.weight", embd, heads * headDim);
        add(p + "attn_k.weight", embd, kvHeads * headDim);
        add(p + "attn_v.weight", embd, kvHeads * headDim);
        add(p + "attn_output.weight", heads * headDim, embd);
        add(p + "attn_q_norm.weight", headDim, 0);
        add(p + "attn_k_norm.weight", headDim, 0);
        add(p + "ffn_norm.weight", embd, 0);
        add(p + "ffn_gate.weight", embd, ff);
        add(p + "ffn_up.weight", embd, ff);
        add(p + "ffn_down.weight", ff, embd);
    }

    // The last argument limits this to the metadata; the tensor data is appended below, which is
    // why the file is reopened in append mode.
    if (!gguf_write_to_file(gguf, path.c_str(), true)) {
        return std::unexpected("cannot write " + path.string());
    }
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        return std::unexpected("cannot append to " + path.string());
    }
    const std::size_t dataStart = gguf_get_meta_size(gguf);
    // The numbers are drawn in the order of `planned`, so moving an add() call changes the weights
    // of the tensors after it.
    Uniform random(2026);
    std::vector<float> row;
    std::vector<ggml_fp16_t> half;
    bool ok = true;
    for (std::size_t i = 0; i < planned.size() && ok; ++i) {
        const ggml_tensor* t = planned[i].tensor;
        // Tensor offsets count from the end of the metadata. If the bytes written so far do not
        // end where the header says this tensor begins, the loop stops and the file is reported as
        // failed.
        ok = std::ftell(file) ==
             static_cast<long>(dataStart + gguf_get_tensor_offset(gguf, static_cast<std::int64_t>(i)));
        const std::int64_t rows = ggml_nrows(t);
        row.resize(static_cast<std::size_t>(t->ne[0]));
        half.resize(row.size());
        for (std::int64_t r = 0; r < rows && ok; ++r) {
            // Only one row is held at a time, at most 9728 values for the shapes above.
            for (float& value : row) {
                value = planned[i].scale == 0.0f ? 1.0f : random.next(planned[i].scale);
            }
            if (t->type == GGML_TYPE_F16) {
                ggml_fp32_to_fp16_row(row.data(), half.data(), static_cast<std::int64_t>(row.size()));
                ok = std::fwrite(half.data(), sizeof(ggml_fp16_t), half.size(), file) == half.size();
            } else {
                ok = std::fwrite(row.data(), sizeof(float), row.size(), file) == row.size();
            }
        }
        // Each tensor is filled up to the alignment, or the next offset check would fail. With an
        // alignment of 32, a tensor of 100 bytes gets 28 zeros; a tensor that already fits gets
        // none, and writing nothing still counts as success.
        const std::size_t padding = GGML_PAD(ggml_nbytes(t), gguf_get_alignment(gguf)) - ggml_nbytes(t);
        const std::vector<char> zeros(padding, 0);
        ok = ok && std::fwrite(zeros.data(), 1, zeros.size(), file) == zeros.size();
    }
    // fclose comes first in the expression so that the file is closed after a failure too. Its
    // result matters because buffered data may only now meet a full disk.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        return std::unexpected("writing " + path.string() + " failed");
    }
    return {};
}

std::expected<void, std::string> quantise(const fs::path& from, const fs::path& to) {
    const std::string tool = WF_LLAMA_QUANTIZE;
    std::vector<std::string> args{tool, from.string(), to.string(), "Q4_K_M"};
    // These pointers lead into the strings of `args`, which must therefore not change before the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number rather than -1, and takes the path as it is without
    // searching PATH.
    if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return std::unexpected("cannot start " + tool);
    }
    int status = 0;
    // A tool ended by a signal has not exited normally and counts as failed, like one with a
    // non-zero exit code.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::unexpected(tool + " failed");
    }
    return {};
}

} // namespace

// The first variable that is set and not empty wins. WORTFUNK_MODEL_CACHE names the folder itself,
// while the others get a subfolder: XDG_CACHE_HOME=/var/c gives /var/c/wortfunk-models.
std::string benchModelFolder() {
    if (const char* folder = std::getenv("WORTFUNK_MODEL_CACHE"); folder != nullptr && *folder != '\0') {
        return folder;
    }
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache != '\0') {
        return (fs::path(cache) / "wortfunk-models").string();
    }
    const char* home = std::getenv("HOME");
    return (fs::path(home != nullptr ? home : "/tmp") / ".cache" / "wortfunk-models").string();
}

namespace {

std::expected<std::string, std::string> qwen3BenchModel(const QwenShape& shape) {
    const fs::path folder = benchModelFolder();
    // The name tells the two weight spreads apart, so they never share a cached file. A change to
    // the generated content needs a new name too, since an existing file is returned as it is.
    const std::string stem =
        std::string("qwen3-") + shape.name + (shape.spreadByFanIn ? "-shape-random-fanin" : "-shape-random");
    const fs::path path = folder / (stem + "-Q4_K_M.gguf");
    if (fs::exists(path)) {
        return path.string();
    }
    std::error_code error;
    // An existing folder is no error here, so the error code is tested and not the return value.
    fs::create_directories(folder, error);
    if (error) {
        return std::unexpected("cannot create " + folder.string());
    }
    std::fprintf(stderr, "writing %s (once)\n", path.c_str());
    // Never committed: the f16 file is only input for the quantiser, and the destructor removes it
    // on success and failure alike. Until then the disk has to hold both files.
    PartialFile f16(folder / (stem + "-f16.gguf"));
    if (auto written = writeQwenF16(f16.partial, shape); !written) {
        return std::unexpected(written.error());
    }
    PartialFile quantised(path);
    if (auto done = quantise(f16.partial, quantised.partial); !done) {
        return std::unexpected(done.error());
    }
    if (!quantised.commit()) {
        return std::unexpected("cannot rename into " + path.string());
    }
    return path.string();
}

} // namespace

std::expected<std::string, std::string> qwen3SmallBenchModel() {
    return qwen3BenchModel(qwenSmall);
}

std::expected<std::string, std::string> qwen3FourBBenchModel() {
    return qwen3BenchModel(qwenFourB);
}

std::expected<std::string, std::string> whisperBaseBenchModel() {
    const fs::path folder = benchModelFolder();
    const fs::path path = folder / whisperFileName;
    if (fs::exists(path)) {
        return path.string();
    }
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return std::unexpected("cannot create " + folder.string());
    }
    std::fprintf(stderr, "writing %s (once)\n", path.c_str());
    PartialFile file(path);
    // The rename is tried only after a complete write; otherwise the destructor of `file` removes
    // what was written.
    if (!writeWhisperModel(file.partial.string(), WhisperShape::base()) || !file.commit()) {
        return std::unexpected("writing " + path.string() + " failed");
    }
    return path.string();
}

} // namespace wf::fixtures
