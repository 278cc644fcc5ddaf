/*
 * Writes miniature Whisper and Parakeet speech models in the legacy ggml binary format: magic
 * number, sizes, mel filters, token texts, then named tensors. A seeded generator supplies the
 * weights and a thin stream wrapper lays out the bytes, so one seed and shape give the same
 * sequence of draws. Nothing in the format marks where a section ends, so the order of writes is
 * the format itself, and counts must match what follows them. A few weights are set by hand to
 * keep decoding short or to force a known text.
 */
#include "ModelFixtures.h"

#include <ggml.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace wf::fixtures {

namespace {

// Small deterministic normal generator (splitmix64 + Box-Muller), independent
// of the standard library's distribution implementations.
class Normal {
public:
    explicit Normal(std::uint64_t seed)
        : state_(seed) {}

    float next() {
        // Box-Muller yields two values for each pair of uniform numbers; the second waits here for
        // the next call. It also carries over between tensors, so an odd count in one tensor
        // shifts the values of the next.
        if (hasSpare_) {
            hasSpare_ = false;
            return spare_;
        }
        // Adding 1 keeps u1 above zero, so the logarithm stays finite. The smallest u1 is about
        // 2^-53, which limits the radius, and with it any value, to about 8.6.
        const double u1 = (static_cast<double>(bits() >> 11) + 1.0) / 9007199254740993.0;
        const double u2 = static_cast<double>(bits() >> 11) / 9007199254740992.0;
        const double radius = std::sqrt(-2.0 * std::log(u1));
        spare_ = static_cast<float>(radius * std::sin(2.0 * M_PI * u2));
        hasSpare_ = true;
        return static_cast<float>(radius * std::cos(2.0 * M_PI * u2));
    }

private:
    // Dropping the low 11 of these 64 bits leaves 53, as many as a double holds exactly.
    std::uint64_t bits() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    std::uint64_t state_;
    float spare_ = 0;
    bool hasSpare_ = false;
};

// Writes values in the machine's own byte order without padding. A failed write leaves the stream
// in its error state and later writes do nothing, so callers need to check only after opening and
// at close().
class Writer {
public:
    explicit Writer(const std::string& path)
        : out_(path, std::ios::binary | std::ios::trunc) {}
    bool ok() const { return static_cast<bool>(out_); }

    void i32(std::int32_t value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
    void u32(std::uint32_t value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
    void f32s(const std::vector<float>& values) {
        out_.write(reinterpret_cast<const char*>(values.data()),
                   static_cast<std::streamsize>(values.size() * sizeof(float)));
    }
    // The length counts bytes, not characters, and no terminator is written.
    void text(const std::string& value) {
        u32(static_cast<std::uint32_t>(value.size()));
        out_.write(value.data(), static_cast<std::streamsize>(value.size()));
    }

    // One f32 tensor: dims, name length, type, the dims fastest first, name, data.
    void tensor(const std::string& name, std::initializer_list<std::int32_t> fastestFirst,
                const std::vector<float>& data) {
        // The name's length comes before the type and extents, its bytes after them. The data must
        // have exactly as many values as the product of the extents, or a reader would take the
        // next header from the wrong place.
        i32(static_cast<std::int32_t>(fastestFirst.size()));
        i32(static_cast<std::int32_t>(name.size()));
        i32(GGML_TYPE_F32);
        for (std::int32_t extent : fastestFirst) {
            i32(extent);
        }
        out_.write(name.data(), static_cast<std::streamsize>(name.size()));
        f32s(data);
    }

    // Closing flushes the buffer, so a full disk may show only here. The result also covers
    // earlier failed writes, because closing doesn't clear the error state.
    bool close() {
        out_.close();
        return !out_.fail();
    }

private:
    std::ofstream out_;
};

// Takes the generator by reference, so each call continues the sequence; the order of calls
// decides which tensor gets which numbers.
std::vector<float> random(Normal& rng, std::size_t count, float scale = 1.0f) {
    std::vector<float> values(count);
    for (float& value : values) {
        value = rng.next() * scale;
    }
    return values;
}

// Used for layer norms: weight 1 and bias 0 leave the normalised values as they are.
std::vector<float> filled(std::size_t count, float value) {
    return std::vector<float>(count, value);
}

} // namespace

bool writeWhisperModel(const std::string& path, std::uint64_t seed) {
    return writeWhisperModel(path, WhisperShape{}, seed);
}

// shape.vocab must exceed 50257, because the row with that index in the token embedding is
// overwritten below. The state should also be a multiple of the heads, which split it between
// them.
bool writeWhisperModel(const std::string& path, const WhisperShape& shape, std::uint64_t seed) {
    const std::int32_t nVocab = shape.vocab;
    const std::int32_t nAudioCtx = shape.audioContext;
    const std::int32_t nState = shape.state;
    const std::int32_t nHead = shape.heads;
    const std::int32_t nLayer = shape.layers;
    constexpr std::int32_t nTextCtx = 448;
    const std::int32_t nMels = shape.mels;
    constexpr std::int32_t nFft = 201;
    constexpr std::int32_t fileTokens = 50257; // the rest (specials, timestamps) the loader adds
    // Wider layers get smaller weights, so activations keep their size.
    const float scale = 0.2f * std::sqrt(16.0f / static_cast<float>(nState));

    Normal rng(seed);
    Writer w(path);
    if (!w.ok()) {
        return false;
    }
    w.u32(GGML_FILE_MAGIC);
    // State, heads and layers appear twice, first for the encoder and then for the decoder, which
    // here have the same size.
    for (std::int32_t value :
         {nVocab, nAudioCtx, nState, nHead, nLayer, nTextCtx, nState, nHead, nLayer, nMels, 0}) {
        w.i32(value);
    }
    w.i32(nMels);
    w.i32(nFft);
    std::vector<float> filters(static_cast<std::size_t>(nMels) * nFft);
    for (std::size_t i = 0; i < filters.size(); ++i) {
        // Filter weights must not be negative, since they sum up spectral energy whose logarithm
        // is taken later.
        filters[i] = std::fabs(rng.next()) * 0.01f;
    }
    w.f32s(filters);

    w.i32(fileTokens);
    // Gives each id a different text: 65 is "A", 220 a blank, 1000 " w1000". The leading blank
    // keeps the made-up words apart when decoded tokens are joined.
    for (std::int32_t id = 0; id < fileTokens; ++id) {
        if (id == 220) {
            w.text(" ");
        } else if (id >= 33 && id <= 126) {
            w.text(std::string(1, static_cast<char>(id)));
        } else {
            w.text(" w" + std::to_string(id));
        }
    }

    // One transformer block. Encoder and decoder differ only in the cross attention, which reads
    // the encoder's output and so exists in the decoder alone.
    const auto block = [&](const std::string& prefix, bool cross) {
        auto attention = [&](const std::string& p) {
            w.tensor(p + "_ln.weight", {nState}, filled(nState, 1.0f));
            w.tensor(p + "_ln.bias", {nState}, filled(nState, 0.0f));
            // scale is 0.2 for a state of 16, 0.1 for 64 and about 0.035 for 512. A sum of n
            // random products grows with sqrt(n), which this shrinking cancels out.
            w.tensor(p + ".query.weight", {nState, nState}, random(rng, nState * nState, scale));
            w.tensor(p + ".query.bias", {nState}, random(rng, nState, scale));
            // The key projection has no bias in Whisper's layout, unlike query, value and output.
            w.tensor(p + ".key.weight", {nState, nState}, random(rng, nState * nState, scale));
            w.tensor(p + ".value.weight", {nState, nState}, random(rng, nState * nState, scale));
            w.tensor(p + ".value.bias", {nState}, random(rng, nState, scale));
            w.tensor(p + ".out.weight", {nState, nState}, random(rng, nState * nState, scale));
            w.tensor(p + ".out.bias", {nState}, random(rng, nState, scale));
        };
        w.tensor(prefix + ".mlp_ln.weight", {nState}, filled(nState, 1.0f));
        w.tensor(prefix + ".mlp_ln.bias", {nState}, filled(nState, 0.0f));
        // The feed-forward part widens the state four times, and mlp.2 brings it back.
        w.tensor(prefix + ".mlp.0.weight", {nState, 4 * nState}, random(rng, 4 * nState * nState, scale));
        w.tensor(prefix + ".mlp.0.bias", {4 * nState}, random(rng, 4 * nState, scale));
        w.tensor(prefix + ".mlp.2.weight", {4 * nState, nState}, random(rng, 4 * nState * nState, scale));
        w.tensor(prefix + ".mlp.2.bias", {nState}, random(rng, nState, scale));
        attention(prefix + ".attn");
        if (cross) {
            attention(prefix + ".cross_attn");
        }
    };

    w.tensor("encoder.positional_embedding", {nState, nAudioCtx}, random(rng, nState * nAudioCtx, scale));
    w.tensor("encoder.conv1.weight", {3, nMels, nState}, random(rng, 3 * nMels * nState, scale));
    // The leading extent of 1 lets the bias of each channel spread over all time steps.
    w.tensor("encoder.conv1.bias", {1, nState}, random(rng, nState, scale));
    w.tensor("encoder.conv2.weight", {3, nState, nState}, random(rng, 3 * nState * nState, scale));
    w.tensor("encoder.conv2.bias", {1, nState}, random(rng, nState, scale));
    w.tensor("encoder.ln_post.weight", {nState}, filled(nState, 1.0f));
    w.tensor("encoder.ln_post.bias", {nState}, filled(nState, 0.0f));
    for (std::int32_t i = 0; i < nLayer; ++i) {
        block("encoder.blocks." + std::to_string(i), false);
    }
    w.tensor("decoder.positional_embedding", {nState, nTextCtx}, random(rng, nState * nTextCtx, scale));
    // The output logits are the token embeddings times the final layer norm's
    // output. A large final bias along one direction, and the end-of-text row
    // along the same direction, make every run end after a few tokens, so
    // tests and benchmarks stay fast whatever the audio.
    constexpr std::int32_t endOfText = 50257;
    std::vector<float> embedding = random(rng, static_cast<std::size_t>(nState) * nVocab, scale);
    for (std::int32_t i = 0; i < nState; ++i) {
        // A row of ones sums up the final norm's output. The normalised part sums to zero, so the
        // logit is 10 * nState: 160 for a state of 16. The random rows give logits with a spread
        // of about 8 at any width, so end of text wins clearly.
        embedding[static_cast<std::size_t>(endOfText) * nState + i] = 1.0f;
    }
    w.tensor("decoder.token_embedding.weight", {nState, nVocab}, embedding);
    w.tensor("decoder.ln.weight", {nState}, filled(nState, 1.0f));
    // This bias and the row of ones above work only together; lowering either one weakens the
    // early end.
    w.tensor("decoder.ln.bias", {nState}, filled(nState, 10.0f));
    for (std::int32_t i = 0; i < nLayer; ++i) {
        block("decoder.blocks." + std::to_string(i), true);
    }
    return w.close();
}

// Writes a tiny transducer: an encoder, an LSTM prediction network and a joint network that scores
// tokens, blank and durations. Without a fixed piece the output is seeded noise; with one, two
// large biases decide the result whatever the audio.
bool writeParakeetModel(const std::string& path, const ParakeetOptions& options) {
    constexpr std::int32_t nVocab = 10;
    constexpr std::int32_t nAudioCtx = 3200;
    constexpr std::int32_t nState = 8;
    constexpr std::int32_t nHead = 2;
    constexpr std::int32_t nLayer = 1;
    constexpr std::int32_t nMels = 16;
    constexpr std::int32_t nFft = 64;
    constexpr std::int32_t subsampling = 8;
    constexpr std::int32_t subChannels = 4;
    constexpr std::int32_t convKernel = 3;
    constexpr std::int32_t predDim = 8;
    constexpr std::int32_t predLayers = 1;
    constexpr std::int32_t nDurations = 2;
    constexpr std::int32_t maxTokens = 5;

    // Width after the convolutions: 16 mel bins shrink by 8 to 2, times 4 channels makes 8 inputs
    // for the linear layer that follows.
    constexpr std::int32_t preEnc = (nMels / subsampling) * subChannels;
    constexpr std::int32_t headDim = nState / nHead;
    // One row for each token and one more for blank.
    constexpr std::int32_t predEmbed = nVocab + 1;
    constexpr std::int32_t lstmGates = 4 * predDim;
    // Tokens take outputs 0 to 9, blank 10 and the two durations 11 and 12, so 13 in all. The
    // hand-set biases at the end depend on this layout.
    constexpr std::int32_t jointOut = nVocab + nDurations + 1;
    // A transform of 64 samples has 33 distinct frequencies, the number of weights in each mel
    // filter.
    constexpr std::int32_t nFreqs = nFft / 2 + 1;

    Normal rng(options.seed);
    Writer w(path);
    if (!w.ok()) {
        return false;
    }
    w.u32(GGML_FILE_MAGIC);
    for (std::int32_t value : {nVocab, nAudioCtx, nState, nHead, nLayer, nMels, 0, nFft, subsampling,
                               subChannels, convKernel, predDim, predLayers, nDurations, maxTokens}) {
        w.i32(value);
    }
    w.i32(nMels);
    w.i32(nFreqs);
    w.f32s(random(rng, static_cast<std::size_t>(nMels) * nFreqs));
    w.i32(nFft);
    // The window, one value for each of the nFft samples.
    w.f32s(random(rng, nFft));

    const bool fixed = !options.fixedPiece.empty();
    // Durations in frames; the fixed variant's second one jumps past any recording.
    w.u32(0);
    // There must be nDurations of these entries. The plain variant advances by 0 or 1 frames; the
    // fixed one can advance by 16,777,216, which ends decoding after the piece has been emitted
    // once.
    w.u32(fixed ? (1u << 24) : 1u);

    std::vector<std::string> tokens{"<unk>", "<s>", "</s>"};
    // The three special tokens are followed by "a" to "g" on ids 3 to 9.
    for (char c = 'a'; static_cast<std::int32_t>(tokens.size()) < nVocab; ++c) {
        tokens.emplace_back(1, c);
    }
    // The last token, id 9, gives up its letter "g" for the fixed piece, so the vocabulary's size
    // and all tensor shapes stay the same.
    const std::int32_t fixedToken = nVocab - 1;
    if (fixed) {
        tokens[fixedToken] = options.fixedPiece;
    }
    w.i32(nVocab);
    for (const std::string& token : tokens) {
        w.text(token);
    }

    w.tensor("encoder.pre_encode.out.weight", {preEnc, nState}, random(rng, nState * preEnc));
    w.tensor("encoder.pre_encode.out.bias", {nState}, random(rng, nState));
    // Extents run kernel width, kernel height, input channels, output channels. The 3 x 3 kernels
    // see one input channel each, and the 1 x 1 kernels mix the four channels.
    w.tensor("encoder.pre_encode.conv.0.weight", {3, 3, 1, subChannels}, random(rng, subChannels * 9));
    // The bias sits on the third axis, so one value per channel spreads over both picture axes.
    w.tensor("encoder.pre_encode.conv.0.bias", {1, 1, subChannels, 1}, random(rng, subChannels));
    w.tensor("encoder.pre_encode.conv.2.weight", {3, 3, 1, subChannels}, random(rng, subChannels * 9));
    w.tensor("encoder.pre_encode.conv.2.bias", {1, 1, subChannels, 1}, random(rng, subChannels));
    w.tensor("encoder.pre_encode.conv.3.weight", {1, 1, subChannels, subChannels},
             random(rng, subChannels * subChannels));
    w.tensor("encoder.pre_encode.conv.3.bias", {1, 1, subChannels, 1}, random(rng, subChannels));
    w.tensor("encoder.pre_encode.conv.5.weight", {3, 3, 1, subChannels}, random(rng, subChannels * 9));
    w.tensor("encoder.pre_encode.conv.5.bias", {1, 1, subChannels, 1}, random(rng, subChannels));
    w.tensor("encoder.pre_encode.conv.6.weight", {1, 1, subChannels, subChannels},
             random(rng, subChannels * subChannels));
    w.tensor("encoder.pre_encode.conv.6.bias", {1, 1, subChannels, 1}, random(rng, subChannels));

    for (std::int32_t i = 0; i < nLayer; ++i) {
        const std::string p = "encoder.layers." + std::to_string(i);
        w.tensor(p + ".norm_feed_forward1.weight", {nState}, random(rng, nState));
        w.tensor(p + ".norm_feed_forward1.bias", {nState}, random(rng, nState));
        w.tensor(p + ".feed_forward1.linear1.weight", {nState, 4 * nState}, random(rng, 4 * nState * nState));
        w.tensor(p + ".feed_forward1.linear2.weight", {4 * nState, nState}, random(rng, 4 * nState * nState));
        w.tensor(p + ".norm_conv.weight", {nState}, random(rng, nState));
        w.tensor(p + ".norm_conv.bias", {nState}, random(rng, nState));
        // Twice the state wide, because the gated linear unit after it uses one half to gate the
        // other and returns to nState.
        w.tensor(p + ".conv.pointwise_conv1.weight", {nState, 2 * nState}, random(rng, 2 * nState * nState));
        w.tensor(p + ".conv.depthwise_conv.weight", {convKernel, nState}, random(rng, nState * convKernel));
        w.tensor(p + ".conv.batch_norm.weight", {nState}, random(rng, nState));
        w.tensor(p + ".conv.batch_norm.bias", {nState}, random(rng, nState));
        w.tensor(p + ".conv.batch_norm.running_mean", {nState}, random(rng, nState));
        std::vector<float> variance = random(rng, nState);
        for (float& v : variance) {
            // A variance can't be negative, and batch norm takes its square root; a negative draw
            // would turn the output into NaN.
            v = std::fabs(v);
        }
        w.tensor(p + ".conv.batch_norm.running_var", {nState}, variance);
        w.tensor(p + ".conv.batch_norm.num_batches_tracked", {1}, {0.0f});
        w.tensor(p + ".conv.pointwise_conv2.weight", {nState, nState}, random(rng, nState * nState));
        w.tensor(p + ".norm_self_att.weight", {nState}, random(rng, nState));
        w.tensor(p + ".norm_self_att.bias", {nState}, random(rng, nState));
        // One vector of 4 values for each of the 2 heads, so the two extents multiply to nState.
        w.tensor(p + ".self_attn.pos_bias_u", {headDim, nHead}, random(rng, nHead * headDim));
        w.tensor(p + ".self_attn.pos_bias_v", {headDim, nHead}, random(rng, nHead * headDim));
        for (const char* name : {"linear_q", "linear_k", "linear_v", "linear_out", "linear_pos"}) {
            w.tensor(p + ".self_attn." + name + ".weight", {nState, nState}, random(rng, nState * nState));
        }
        w.tensor(p + ".norm_feed_forward2.weight", {nState}, random(rng, nState));
        w.tensor(p + ".norm_feed_forward2.bias", {nState}, random(rng, nState));
        w.tensor(p + ".feed_forward2.linear1.weight", {nState, 4 * nState}, random(rng, 4 * nState * nState));
        w.tensor(p + ".feed_forward2.linear2.weight", {4 * nState, nState}, random(rng, 4 * nState * nState));
        w.tensor(p + ".norm_out.weight", {nState}, random(rng, nState));
        w.tensor(p + ".norm_out.bias", {nState}, random(rng, nState));
    }

    w.tensor("decoder.prediction.embed.weight", {predDim, predEmbed}, random(rng, predEmbed * predDim));
    for (std::int32_t i = 0; i < predLayers; ++i) {
        const std::string base = "decoder.prediction.dec_rnn.lstm";
        const std::string n = std::to_string(i);
        // An LSTM computes three gates and the cell candidate at once, hence four times predDim
        // outputs.
        w.tensor(base + ".weight_ih_l" + n, {predDim, lstmGates}, random(rng, lstmGates * predDim));
        w.tensor(base + ".weight_hh_l" + n, {predDim, lstmGates}, random(rng, lstmGates * predDim));
        std::vector<float> bias = random(rng, lstmGates);
        const std::vector<float> second = random(rng, lstmGates);
        for (std::size_t k = 0; k < bias.size(); ++k) {
            // The input and recurrent biases are only ever added together, so a single summed
            // vector is stored. Both are still drawn in full, which fixes the numbers that later
            // tensors receive.
            bias[k] += second[k];
        }
        w.tensor(base + ".bias_h_l" + n, {lstmGates}, bias);
    }
    w.tensor("joint.pred.weight", {predDim, predDim}, random(rng, predDim * predDim));
    w.tensor("joint.pred.bias", {predDim}, random(rng, predDim));
    // Projects the encoder's state to predDim, the width of the prediction side, so that the two
    // can be added before the output layer.
    w.tensor("joint.enc.weight", {nState, predDim}, random(rng, predDim * nState));
    w.tensor("joint.enc.bias", {predDim}, random(rng, predDim));
    w.tensor("joint.joint_net.2.weight", {predDim, jointOut}, random(rng, jointOut * predDim));
    std::vector<float> jointBias = random(rng, jointOut);
    // The bias is raised only after all 13 values have been drawn, so both variants use the same
    // random weights for a given seed and differ in these two entries, the durations and the token
    // text.
    if (fixed) {
        jointBias[static_cast<std::size_t>(fixedToken)] = 1.0e4f;     // the token beats blank and the rest
        jointBias[static_cast<std::size_t>(nVocab + 1 + 1)] = 1.0e4f; // the long duration
    }
    w.tensor("joint.joint_net.2.bias", {jointOut}, jointBias);
    return w.close();
}

} // namespace wf::fixtures
