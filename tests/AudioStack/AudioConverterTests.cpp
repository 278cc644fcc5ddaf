/*
 * Checks conversion to 16 kHz mono by length and energy rather than sample by sample. A generated
 * sine goes through the converter buffer by buffer, the pieces are joined, and the RMS of the
 * result is compared with what the channel amplitudes predict. Creating a converter with a zero
 * sample rate or zero channels must fail.
 */
#include "AudioStack/AudioConverter.h"
#include "AudioStack/AudioSignalDetector.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace wf {
namespace {

// One second of a 440 Hz tone, converted in buffers of 1,024 frames.
std::vector<float> convertTone(const AudioFormat& format, float leftAmplitude, float rightAmplitude) {
    auto converter = AudioConverter::create(format);
    EXPECT_TRUE(converter);
    std::vector<float> output;
    const auto total = static_cast<std::size_t>(format.sampleRate);
    // Runs on across buffers, so the phase has no jump at a buffer edge; at 48,000 frames the last
    // buffer holds the remaining 896.
    std::size_t frame = 0;
    while (frame < total) {
        const std::size_t frames = std::min<std::size_t>(1024, total - frame);
        std::vector<float> buffer;
        for (std::size_t i = 0; i < frames; ++i, ++frame) {
            const double phase =
                2 * std::numbers::pi * 440.0 * static_cast<double>(frame) / format.sampleRate;
            const auto value = static_cast<float>(std::sin(phase));
            buffer.push_back(value * leftAmplitude);
            if (format.channels == 2) {
                buffer.push_back(value * rightAmplitude);
            }
        }
        const auto converted = converter->convert(AudioBufferView{buffer.data(), frames, format});
        output.insert(output.end(), converted.begin(), converted.end());
    }
    return output;
}

TEST(AudioConverterTest, ResamplesAndDownmixesToSixteenKilohertzMono) {
    struct Case {
        AudioFormat format;
        float left;
        float right;
        float expectedRMS;
    };
    // A sine of amplitude A has an RMS of A divided by the square root of 2, so 0.5 gives about
    // 0.354. Equal stereo channels must keep that value, which an average does and a plain sum
    // would double.
    const std::vector<Case> cases{
        {{48000, 2}, 0.5F, 0.5F, 0.5F / std::numbers::sqrt2_v<float>},
        {{44100, 1}, 0.5F, 0.0F, 0.5F / std::numbers::sqrt2_v<float>},
        {{16000, 1}, 0.25F, 0.0F, 0.25F / std::numbers::sqrt2_v<float>},
        {{48000, 2}, 0.5F, -0.5F, 0.0F}, // opposite channels cancel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.sampleRate);
        const auto output = convertTone(c.format, c.left, c.right);
        // One second in, about one second out (the filter holds back a few ms).
        EXPECT_GT(output.size(), 15500U);
        EXPECT_LE(output.size(), 16000U);
        // Skips 62.5 ms, so that the filter's start does not affect the RMS.
        const std::span<const float> steady(output.begin() + 1000, output.end());
        EXPECT_NEAR(AudioSignalDetector::rms(steady), c.expectedRMS, 0.01F);
    }
}

TEST(AudioConverterTest, RefusesUnusableFormats) {
    EXPECT_FALSE(AudioConverter::create({0, 1}));
    EXPECT_FALSE(AudioConverter::create({48000, 0}));
}

} // namespace
} // namespace wf
