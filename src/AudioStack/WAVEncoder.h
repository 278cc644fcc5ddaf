#pragma once

#include <QByteArray>
#include <cstdint>
#include <span>

namespace wf {

// A recording as the bytes of a 16-bit PCM mono WAV file, in memory: a 44-byte
// header, then one little-endian sample per input sample (clamped to ±32767).
// The caller keeps the sample rate below 2^28 and the count within 32-bit sizes.
struct WAVEncoder {
    static constexpr int headerSize = 44;
    static QByteArray encode(std::span<const float> samples, std::int32_t sampleRate);
    static std::int16_t pcm16(float sample);
};

} // namespace wf
