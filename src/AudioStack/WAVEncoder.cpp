/*
 * Builds a WAV file in one buffer: a fixed header whose size fields follow from the sample count,
 * then each sample converted by pcm16.
 */
#include "AudioStack/WAVEncoder.h"

namespace wf {

namespace {

// Writes the lowest `size` bytes, lowest first: 0x1234 with size 2 gives 34 12.
void appendLittleEndian(QByteArray& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

} // namespace

std::int16_t WAVEncoder::pcm16(float sample) {
    // Written as a negation so that NaN lands here too; casting it to an integer would be
    // undefined.
    if (!(sample < 1.0F)) {
        return 32767;
    }
    const float clamped = sample < -1.0F ? -1.0F : sample;
    return static_cast<std::int16_t>(clamped * 32767.0F);
}

QByteArray WAVEncoder::encode(std::span<const float> samples, std::int32_t sampleRate) {
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    QByteArray bytes;
    bytes.reserve(headerSize + static_cast<qsizetype>(dataSize));
    bytes.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36.
    appendLittleEndian(bytes, 36 + dataSize, 4);
    bytes.append("WAVE", 4);
    bytes.append("fmt ", 4);
    appendLittleEndian(bytes, 16, 4);
    appendLittleEndian(bytes, 1, 2); // integer PCM
    appendLittleEndian(bytes, 1, 2); // mono
    appendLittleEndian(bytes, rate, 4);
    // Bytes per second: 16000 Hz gives 32000.
    appendLittleEndian(bytes, rate * 1 * 16 / 8, 4);
    appendLittleEndian(bytes, 2, 2);  // block align
    appendLittleEndian(bytes, 16, 2); // bits per sample
    bytes.append("data", 4);
    appendLittleEndian(bytes, dataSize, 4);
    for (float sample : samples) {
        appendLittleEndian(bytes, static_cast<std::uint16_t>(pcm16(sample)), 2);
    }
    return bytes;
}

} // namespace wf
