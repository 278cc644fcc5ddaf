/*
 * Builds small llama-architecture GGUF models in memory and writes them to disk, either with
 * hand-set weights that recite a fixed answer or with seeded random weights. Both kinds share one
 * vocabulary builder and one metadata writer, so they agree on tokenizer, chat template and end
 * token. The vocabulary has to be complete first, because its size sets the shape of the embedding
 * and output matrices. Tensors then live in a ggml context while the gguf context refers to their
 * data, so the ggml context may be freed only after the write.
 */
#include "ModelFixtures.h"

#include <ggml.h>
#include <gguf.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace wf::fixtures {

namespace {

// Must leave one axis for the line feed, one for each answer piece and the shared last one. Six
// pieces use axes 1 to 6 beside 0 and 31; more than 30 pieces would collide with the shared axis.
constexpr int nEmbd = 32;
constexpr int nFf = 32;
// Weight from an axis to its next token. The RMS norm turns a one-hot vector of width 32 into
// sqrt(32), about 5.66, so the chosen token gets a logit near 56.6 and the others 0; sampling then
// has practically no choice either.
constexpr float peak = 10.0f;

// SentencePiece token types as llama.cpp reads them.
constexpr std::int32_t typeNormal = 1;
constexpr std::int32_t typeUnknown = 2;
constexpr std::int32_t typeControl = 3;
constexpr std::int32_t typeByte = 6;

// Three parallel arrays indexed by token id. They are written as separate GGUF arrays and must
// keep equal length, so new tokens should go through add().
struct Vocabulary {
    std::vector<std::string> tokens;
    std::vector<float> scores;
    std::vector<std::int32_t> types;

    // Returns the new token's id, which is its position. Ids therefore depend on the order of the
    // calls, and a text added twice gets two ids.
    std::int32_t add(std::string text, std::int32_t type) {
        tokens.push_back(std::move(text));
        scores.push_back(0.0f);
        types.push_back(type);
        return static_cast<std::int32_t>(tokens.size() - 1);
    }
};

// With add_generation_prompt the prompt ends in the line feed after "assistant". writeLlamaModel
// relies on that: the line feed is the token that starts the answer. The doubled backslash leaves
// an escape for the template engine to turn into the line feed.
constexpr const char* chatTemplate =
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + "
    "'<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% "
    "endif %}";

// The byte-fallback SentencePiece vocabulary with the ChatML tokens and the
// fixture's word pieces.
struct FixtureVocabulary : Vocabulary {
    std::int32_t bos = -1;
    std::int32_t lineFeed = -1;
    std::int32_t imEnd = -1;
    // Ids in the order of llamaFixturePieces(), which is the order in which the model emits them.
    std::vector<std::int32_t> chain; // the answer's pieces
};

// Ids follow the order of insertion: 0 to 2 are the special tokens, 3 to 258 the bytes, 259 to 261
// the ChatML tokens and 262 to 267 the pieces, 268 in total. The unknown token has to stay first,
// since the metadata names id 0 for it.
FixtureVocabulary fixtureVocabulary() {
    FixtureVocabulary vocab;
    vocab.add("<unk>", typeUnknown);
    vocab.bos = vocab.add("<s>", typeControl);
    vocab.add("</s>", typeControl);
    for (int byte = 0; byte < 256; ++byte) {
        // A name such as "<0x0A>" takes six characters and the terminator, so eight bytes are
        // enough.
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", byte);
        const std::int32_t id = vocab.add(name, typeByte);
        // No piece contains a line feed, so the tokenizer falls back to this byte token, here id 3
        // + 10 = 13.
        if (byte == '\n') {
            vocab.lineFeed = id;
        }
    }
    vocab.add("<|im_start|>", typeControl);
    vocab.imEnd = vocab.add("<|im_end|>", typeControl);
    vocab.add("<|endoftext|>", typeControl);
    // SentencePiece writes a blank as U+2581.
    for (const std::string& piece : llamaFixturePieces()) {
        // Works byte by byte, which is fine for UTF-8: no byte of a multi-byte character equals a
        // blank, so the umlauts pass through unchanged.
        std::string text;
        for (char c : piece) {
            text += c == ' ' ? std::string("\xE2\x96\x81") : std::string(1, c);
        }
        vocab.chain.push_back(vocab.add(text, typeNormal));
    }
    return vocab;
}

// Sizes that both the metadata and the tensors are built from; embd has to be a multiple of heads,
// as the rotary dimension is their quotient, for example 64 / 4 = 16.
struct LlamaShape {
    int embd;
    int ff;
    int layers;
    int heads;
};

// Architecture, sizes, vocabulary and chat template of a llama-architecture file.
gguf_context* llamaMetadata(const FixtureVocabulary& vocab, const LlamaShape& shape) {
    // The caller owns the returned context and frees it with gguf_free.
    gguf_context* gguf = gguf_init_empty();
    gguf_set_val_str(gguf, "general.architecture", "llama");
    gguf_set_val_str(gguf, "general.name", "wortfunk-llama-fixture");
    gguf_set_val_u32(gguf, "llama.context_length", 4096);
    gguf_set_val_u32(gguf, "llama.embedding_length", static_cast<std::uint32_t>(shape.embd));
    gguf_set_val_u32(gguf, "llama.block_count", static_cast<std::uint32_t>(shape.layers));
    gguf_set_val_u32(gguf, "llama.feed_forward_length", static_cast<std::uint32_t>(shape.ff));
    gguf_set_val_u32(gguf, "llama.attention.head_count", static_cast<std::uint32_t>(shape.heads));
    // As many key-value heads as query heads, so the key and value matrices are square like the
    // query matrix.
    gguf_set_val_u32(gguf, "llama.attention.head_count_kv", static_cast<std::uint32_t>(shape.heads));
    gguf_set_val_u32(gguf, "llama.rope.dimension_count",
                     static_cast<std::uint32_t>(shape.embd / shape.heads));
    gguf_set_val_f32(gguf, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(gguf, "llama.vocab_size", static_cast<std::uint32_t>(vocab.tokens.size()));
    gguf_set_val_str(gguf, "tokenizer.ggml.model", "llama");
    // Borrowed pointers into the vocabulary's strings; the vocabulary must not change until the
    // array has been set.
    std::vector<const char*> tokenTexts;
    for (const std::string& token : vocab.tokens) {
        tokenTexts.push_back(token.c_str());
    }
    gguf_set_arr_str(gguf, "tokenizer.ggml.tokens", tokenTexts.data(), tokenTexts.size());
    gguf_set_arr_data(gguf, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocab.scores.data(),
                      vocab.scores.size());
    gguf_set_arr_data(gguf, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(),
                      vocab.types.size());
    gguf_set_val_u32(gguf, "tokenizer.ggml.bos_token_id", static_cast<std::uint32_t>(vocab.bos));
    // The ChatML end token doubles as end of sequence, so generation stops where the assistant's
    // turn ends.
    gguf_set_val_u32(gguf, "tokenizer.ggml.eos_token_id", static_cast<std::uint32_t>(vocab.imEnd));
    gguf_set_val_u32(gguf, "tokenizer.ggml.unknown_token_id", 0);
    // The tokenizer is told to add nothing of its own, neither BOS, EOS nor a leading blank, so
    // the prompt's tokens are exactly those of the rendered template.
    gguf_set_val_bool(gguf, "tokenizer.ggml.add_bos_token", false);
    gguf_set_val_bool(gguf, "tokenizer.ggml.add_eos_token", false);
    gguf_set_val_bool(gguf, "tokenizer.ggml.add_space_prefix", false);
    gguf_set_val_str(gguf, "tokenizer.chat_template", chatTemplate);
    return gguf;
}

// Adds one f32 tensor (1-d when ne1 is 0) with the given values, or `fill`.
void addTensor(gguf_context* gguf, ggml_context* ctx, const std::string& name, std::int64_t ne0,
               std::int64_t ne1, const std::vector<float>* data, float fill) {
    ggml_tensor* t = ne1 > 0 ? ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1)
                             : ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0);
    ggml_set_name(t, name.c_str());
    // Needs a context created with no_alloc false; without its own memory the tensor would have no
    // data to fill.
    auto* values = static_cast<float*>(t->data);
    const std::int64_t count = ggml_nelements(t);
    for (std::int64_t i = 0; i < count; ++i) {
        // The values are copied, so the caller's vector may go away afterwards. It must hold at
        // least ne0 * ne1 values, or ne0 for a 1-d tensor.
        values[i] = data ? (*data)[static_cast<std::size_t>(i)] : fill;
    }
    gguf_add_tensor(gguf, t);
}

} // namespace

// Joined, the pieces read " Grüß Gott aus München. " with a blank at both ends. Their number must
// fit the axes of writeLlamaModel.
std::vector<std::string> llamaFixturePieces() {
    return {" Grüß", " Gott", " aus", " München", ".", " "};
}

// Makes the network a lookup table from the current token to the next. The one layer adds zeros,
// so the embedding reaches the output matrix changed only in scale, and earlier tokens have no
// influence.
bool writeLlamaModel(const std::string& path, LlamaFixtureEnding ending) {
    const FixtureVocabulary vocab = fixtureVocabulary();
    const std::int32_t lineFeed = vocab.lineFeed;
    const std::int32_t imEnd = vocab.imEnd;
    const std::vector<std::int32_t>& chain = vocab.chain;
    const int nVocab = static_cast<int>(vocab.tokens.size());

    // Every token that matters gets its own embedding axis; all others share
    // the last one. The output matrix maps each axis to the next token.
    std::vector<float> embedding(static_cast<std::size_t>(nVocab) * nEmbd, 0.0f);
    // Laid out like the embedding, one row of nEmbd values per token, but read the other way: a
    // row says which axes vote for that token as the next one.
    std::vector<float> output(static_cast<std::size_t>(nVocab) * nEmbd, 0.0f);
    const int restAxis = nEmbd - 1;
    for (int token = 0; token < nVocab; ++token) {
        embedding[static_cast<std::size_t>(token) * nEmbd + restAxis] = 1.0f;
    }
    // Clears the shared axis as well; otherwise the token would also vote for the end token with
    // the same strength.
    auto setAxis = [&](std::int32_t token, int axis) {
        embedding[static_cast<std::size_t>(token) * nEmbd + restAxis] = 0.0f;
        embedding[static_cast<std::size_t>(token) * nEmbd + axis] = 1.0f;
    };
    auto follow = [&](int axis, std::int32_t next) {
        output[static_cast<std::size_t>(next) * nEmbd + axis] = peak;
    };
    setAxis(lineFeed, 0);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        setAxis(chain[i], static_cast<int>(i) + 1);
    }
    // Any token without its own axis leads to the end token, so a prompt that doesn't finish with
    // a line feed gets an empty answer.
    follow(restAxis, imEnd);
    switch (ending) {
    case LlamaFixtureEnding::eosFirst:
        follow(0, imEnd);
        break;
    case LlamaFixtureEnding::eos:
    case LlamaFixtureEnding::neverEos:
        follow(0, chain.front());
        // Piece i sits on axis i + 1 and votes for piece i + 1: axis 1 leads to the second piece,
        // axis 5 to the sixth. The last piece, on axis 6, is handled below.
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            follow(static_cast<int>(i) + 1, chain[i + 1]);
        }
        // Either ends after the last piece or returns to the first, so the neverEos model repeats
        // the answer until the caller stops it.
        follow(static_cast<int>(chain.size()), ending == LlamaFixtureEnding::eos ? imEnd : chain.front());
        break;
    }

    gguf_context* gguf = llamaMetadata(vocab, {nEmbd, nFf, 1, 1});
    // llama.cpp refuses tensors it does not use, so the size comes from metadata.
    const std::string padding(1'000'000, '.');
    // The weights come to 97,664 bytes, so this string makes up most of the file and lifts it
    // above one million bytes.
    gguf_set_val_str(gguf, "wortfunk.fixture.padding", padding.c_str());

    ggml_init_params params{};
    params.mem_size = 4 * 1024 * 1024;
    params.no_alloc = false;
    ggml_context* ctx = ggml_init(params);
    auto tensor = [&](const char* name, std::int64_t ne0, std::int64_t ne1, const std::vector<float>* data,
                      float fill) { addTensor(gguf, ctx, name, ne0, ne1, data, fill); };
    tensor("token_embd.weight", nEmbd, nVocab, &embedding, 0.0f);
    tensor("output_norm.weight", nEmbd, 0, nullptr, 1.0f);
    tensor("output.weight", nEmbd, nVocab, &output, 0.0f);
    // Attention and feed-forward add nothing to the residual stream.
    tensor("blk.0.attn_norm.weight", nEmbd, 0, nullptr, 1.0f);
    tensor("blk.0.attn_q.weight", nEmbd, nEmbd, nullptr, 0.0f);
    tensor("blk.0.attn_k.weight", nEmbd, nEmbd, nullptr, 0.0f);
    tensor("blk.0.attn_v.weight", nEmbd, nEmbd, nullptr, 0.0f);
    tensor("blk.0.attn_output.weight", nEmbd, nEmbd, nullptr, 0.0f);
    tensor("blk.0.ffn_norm.weight", nEmbd, 0, nullptr, 1.0f);
    tensor("blk.0.ffn_gate.weight", nEmbd, nFf, nullptr, 0.0f);
    tensor("blk.0.ffn_up.weight", nEmbd, nFf, nullptr, 0.0f);
    tensor("blk.0.ffn_down.weight", nFf, nEmbd, nullptr, 0.0f);

    // The false asks for tensor data as well as metadata. The data still lies in ctx here, hence
    // the order of the two frees after it.
    const bool ok = gguf_write_to_file(gguf, path.c_str(), false);
    ggml_free(ctx);
    gguf_free(gguf);
    return ok;
}

} // namespace wf::fixtures

namespace wf::fixtures {

namespace {

// Real attention and feed-forward weights, unlike the lookup model, so the output depends on the
// whole prompt. The same arguments draw the same weights, because all tensors take their numbers
// from one state in a fixed order; moving a draw changes every tensor after it.
bool writeRandomLlama(const std::string& path, std::uint64_t seed, int extraTokens, float outputScale) {
    FixtureVocabulary vocab = fixtureVocabulary();
    for (int i = 0; i < extraTokens; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "w%d", i);
        vocab.add(name, typeNormal);
    }
    const LlamaShape shape{64, 128, 2, 4};
    const auto nVocab = static_cast<std::int64_t>(vocab.tokens.size());
    std::uint64_t state = seed;
    // Uniform in [-scale, scale] from splitmix64.
    auto random = [&state](std::size_t count, float scale) {
        std::vector<float> values(count);
        for (float& value : values) {
            std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            z ^= z >> 31;
            // The top 24 bits fit a float exactly. Divided by 2^23 they span 0 to just under 2:
            // 12,582,912 gives 1.5, and so 0.5 * scale after the shift.
            value = scale * (static_cast<float>(z >> 40) / static_cast<float>(1 << 23) - 1.0f);
        }
        return values;
    };

    gguf_context* gguf = llamaMetadata(vocab, shape);
    // With 32,768 extra tokens the vocabulary has 33,036 entries and the two large matrices take
    // 16,914,432 bytes. The layers need about 321 KiB, which the fixed 8 MiB covers along with
    // ggml's own bookkeeping.
    ggml_init_params params{};
    // The embedding and the output projection, and room for the layers.
    params.mem_size = 8 * 1024 * 1024 + 2 * static_cast<std::size_t>(nVocab) * shape.embd * sizeof(float);
    params.no_alloc = false;
    ggml_context* ctx = ggml_init(params);
    const auto square = static_cast<std::size_t>(shape.embd) * static_cast<std::size_t>(shape.embd);
    const auto wide = static_cast<std::size_t>(shape.embd) * static_cast<std::size_t>(shape.ff);
    const auto embedding =
        random(static_cast<std::size_t>(nVocab) * static_cast<std::size_t>(shape.embd), 1.0f);
    // A strong output projection spreads the logits, so the greedy choice is
    // clear and does not hinge on rounding.
    const auto output =
        random(static_cast<std::size_t>(nVocab) * static_cast<std::size_t>(shape.embd), outputScale);
    addTensor(gguf, ctx, "token_embd.weight", shape.embd, nVocab, &embedding, 0.0f);
    addTensor(gguf, ctx, "output_norm.weight", shape.embd, 0, nullptr, 1.0f);
    addTensor(gguf, ctx, "output.weight", shape.embd, nVocab, &output, 0.0f);
    for (int layer = 0; layer < shape.layers; ++layer) {
        const std::string p = "blk." + std::to_string(layer) + ".";
        addTensor(gguf, ctx, p + "attn_norm.weight", shape.embd, 0, nullptr, 1.0f);
        for (const char* name : {"attn_q.weight", "attn_k.weight", "attn_v.weight", "attn_output.weight"}) {
            const auto values = random(square, 0.5f);
            addTensor(gguf, ctx, p + name, shape.embd, shape.embd, &values, 0.0f);
        }
        addTensor(gguf, ctx, p + "ffn_norm.weight", shape.embd, 0, nullptr, 1.0f);
        const auto gate = random(wide, 0.3f);
        const auto up = random(wide, 0.3f);
        const auto down = random(wide, 0.3f);
        addTensor(gguf, ctx, p + "ffn_gate.weight", shape.embd, shape.ff, &gate, 0.0f);
        addTensor(gguf, ctx, p + "ffn_up.weight", shape.embd, shape.ff, &up, 0.0f);
        // Maps back from ff to embd, so the extents are swapped against gate and up although the
        // count is the same.
        addTensor(gguf, ctx, p + "ffn_down.weight", shape.ff, shape.embd, &down, 0.0f);
    }
    const bool ok = gguf_write_to_file(gguf, path.c_str(), false);
    ggml_free(ctx);
    gguf_free(gguf);
    return ok;
}

} // namespace

bool writeRandomLlamaModel(const std::string& path, std::uint64_t seed) {
    return writeRandomLlama(path, seed, 0, 2.0f);
}

// A vocabulary of over 33,000 tokens and an output scale of 0.1 instead of 2 leave the logits
// close together, so probability spreads over many candidates.
bool writeFlatRandomLlamaModel(const std::string& path) {
    return writeRandomLlama(path, 7, 32768, 0.1f);
}

} // namespace wf::fixtures
