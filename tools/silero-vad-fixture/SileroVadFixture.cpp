/*
 * Writes a small Silero VAD model file in ggml's binary layout: a header, the layer sizes, then
 * one record per tensor. The weights are either seeded random numbers or, when a constant
 * probability is requested, all zero, with the last bias alone carrying the result. The options
 * are checked before the file is opened, then everything goes through one writer in strict
 * sequence, since the format has no index and the position of a number gives its meaning. Success
 * returns an empty optional, failure a message.
 */
#include "SileroVadFixture.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace wf::tools {
namespace {

constexpr std::int32_t kGgmlMagic = 0x67676d6c;
constexpr std::int32_t kTypeF32 = 0;
constexpr std::int32_t kTypeF16 = 1;

// IEEE 754 binary16, round to nearest even; enough for the small weights here.
std::uint16_t toHalf(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    // Moves the exponent from bias 127 to bias 15: 1.0f has 127 stored, gets 15 here and ends as
    // 0x3c00.
    const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xffu) - 127 + 15;
    std::uint32_t mantissa = bits & 0x7fffffu;
    if (exponent <= 0) {
        // Below 2^-25, less than half the smallest subnormal (2^-24), so only the sign survives.
        if (exponent < -10) {
            return static_cast<std::uint16_t>(sign);
        }
        // Subnormals have no implied leading 1, so it is made explicit before shifting. For 2^-24
        // the exponent is -9 and the shift 23, which leaves exactly 1.
        mantissa |= 0x800000u;
        const std::uint32_t shift = static_cast<std::uint32_t>(14 - exponent);
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1u);
        if (rest > halfway || (rest == halfway && (half & 1u))) {
            ++half;
        }
        return static_cast<std::uint16_t>(sign | half);
    }
    if (exponent >= 31) {
        return static_cast<std::uint16_t>(sign | 0x7c00u);
    }
    std::uint32_t half = (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1fffu;
    // A round-up may carry out of the mantissa into the exponent, which is still the right result:
    // 65520 is a tie above the odd 0x7bff and becomes 0x7c00, infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) {
        ++half;
    }
    return static_cast<std::uint16_t>(sign | half);
}

class Writer {
public:
    explicit Writer(const std::string& path)
        : out_(path, std::ios::binary | std::ios::trunc) {}
    // The stream's failure state persists, so callers can check after a run of writes instead of
    // after each one.
    bool ok() const { return static_cast<bool>(out_); }

    // Writes the bytes in the host's order.
    void i32(std::int32_t value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
    void text(const std::string& value) {
        out_.write(value.data(), static_cast<std::streamsize>(value.size()));
    }

    // One tensor record: dims (innermost first), name, data.
    void tensor(const std::string& name, const std::vector<std::int32_t>& dims,
                const std::vector<float>& data, bool half) {
        // The number of dims and the name length come first because a reader needs them to know
        // how far the dims and the unterminated name extend. The data carries no length of its
        // own, so its size must equal the product of the dims.
        i32(static_cast<std::int32_t>(dims.size()));
        i32(static_cast<std::int32_t>(name.size()));
        i32(half ? kTypeF16 : kTypeF32);
        for (std::int32_t dim : dims) {
            i32(dim);
        }
        text(name);
        if (half) {
            for (float value : data) {
                const std::uint16_t h = toHalf(value);
                out_.write(reinterpret_cast<const char*>(&h), sizeof h);
            }
        } else {
            out_.write(reinterpret_cast<const char*>(data.data()),
                       static_cast<std::streamsize>(data.size() * sizeof(float)));
        }
    }

private:
    std::ofstream out_;
};

} // namespace

std::optional<std::string> writeSileroVadFixture(const std::string& path,
                                                 const SileroVadFixtureOptions& options) {
    // Both ends are excluded because the log-odds computed below would be infinite there. The
    // negated form also rejects NaN, and returning here leaves an existing file untouched.
    if (options.constantProbability &&
        !(*options.constantProbability > 0.0f && *options.constantProbability < 1.0f)) {
        return "the constant probability must lie strictly between 0 and 1";
    }
    Writer out(path);
    if (!out.ok()) {
        return "cannot open " + path + " for writing";
    }

    const bool constant = options.constantProbability.has_value();
    std::mt19937 random(options.seed);
    // Draws come from one shared generator, so adding, resizing or reordering a tensor changes the
    // random weights of those after it.
    auto values = [&](std::size_t count, float scale) {
        std::vector<float> data(count, 0.0f);
        if (!constant) {
            std::uniform_real_distribution<float> dist(-scale, scale);
            for (float& value : data) {
                value = dist(random);
            }
        }
        return data;
    };

    // Header: magic, model type, version 6.2.0, window and context sizes.
    out.i32(kGgmlMagic);
    const std::string type = "silero-16k";
    out.i32(static_cast<std::int32_t>(type.size()));
    out.text(type);
    out.i32(6);
    out.i32(2);
    out.i32(0);
    out.i32(512);
    out.i32(64);

    // Hyper-parameters: four encoder layers, LSTM 128/128, final conv 128 -> 1.
    const std::int32_t inChannels[4] = {129, 128, 64, 64};
    const std::int32_t outChannels[4] = {128, 64, 64, 128};
    const std::int32_t kernel = 3;
    out.i32(4);
    for (int i = 0; i < 4; ++i) {
        out.i32(inChannels[i]);
        out.i32(outChannels[i]);
        out.i32(kernel);
    }
    const std::int32_t hidden = 128;
    out.i32(128);
    out.i32(hidden);
    out.i32(128);
    out.i32(1);

    // Tensors, in the order the converter writes them.
    for (int i = 0; i < 4; ++i) {
        const std::string prefix = "_model.encoder." + std::to_string(i) + ".reparam_conv.";
        // The first layer has 3 * 129 * 128 = 49536 weights.
        const auto count = static_cast<std::size_t>(kernel * inChannels[i] * outChannels[i]);
        out.tensor(prefix + "weight", {kernel, inChannels[i], outChannels[i]}, values(count, 0.05f), true);
        out.tensor(prefix + "bias", {outChannels[i]}, values(static_cast<std::size_t>(outChannels[i]), 0.05f),
                   false);
    }
    // The LSTM's four gates are stacked in one tensor: 4 * 128 = 512 rows, so 65536 values per
    // weight matrix.
    const auto gates = static_cast<std::size_t>(4 * hidden);
    out.tensor("_model.decoder.rnn.weight_ih", {hidden, 4 * hidden}, values(gates * hidden, 0.1f), false);
    out.tensor("_model.decoder.rnn.weight_hh", {hidden, 4 * hidden}, values(gates * hidden, 0.1f), false);
    out.tensor("_model.decoder.rnn.bias_ih", {4 * hidden}, values(gates, 0.1f), false);
    out.tensor("_model.decoder.rnn.bias_hh", {4 * hidden}, values(gates, 0.1f), false);
    out.tensor("_model.decoder.decoder.2.weight", {hidden}, values(static_cast<std::size_t>(hidden), 1.0f),
               true);
    std::vector<float> bias{0.0f};
    if (constant) {
        const float p = *options.constantProbability;
        // With all weights zero the final layer outputs just this bias, and a sigmoid turns the
        // log-odds back into p: 0.5 gives 0, 0.9 gives about 2.197.
        bias[0] = std::log(p / (1.0f - p));
    }
    // Stored as f32, so the requested probability isn't rounded to half precision.
    out.tensor("_model.decoder.decoder.2.bias", {1}, bias, false);
    out.tensor("_model.stft.forward_basis_buffer", {256, 1, 258}, values(256u * 258u, 0.05f), true);

    if (!out.ok()) {
        return "writing " + path + " failed";
    }
    return std::nullopt;
}

} // namespace wf::tools
