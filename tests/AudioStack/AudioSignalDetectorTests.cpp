/*
 * Checks the level maths and the two yes/no answers of AudioSignalDetector on synthetic
 * recordings. One helper builds a constant level, the other a pattern of loud and silent windows,
 * so expected values can be worked out by hand. The window table sets the count of active windows
 * against the overall RMS, because either one alone can make hasVoice true.
 */
#include "AudioStack/AudioSignalDetector.h"

#include <gtest/gtest.h>
#include <vector>

namespace wf {
namespace {

std::vector<float> constant(std::size_t count, float value) {
    return std::vector<float>(count, value);
}

// Windows of 480 samples, active (at `loud`) where the pattern says 'x'.
std::vector<float> windows(const std::string& pattern, float loud) {
    std::vector<float> samples;
    for (char c : pattern) {
        samples.insert(samples.end(), 480, c == 'x' ? loud : 0.0F);
    }
    return samples;
}

TEST(AudioSignalDetectorTest, EmptyAndSilentRecordings) {
    const AudioSignalDetector detector(0.005F);
    // An empty recording must give the same results as digital silence: RMS 0 and the floor of
    // -120 dBFS, with no division by the zero count and no logarithm of zero leaking out.
    for (const auto& samples : {std::vector<float>{}, constant(16000, 0.0F)}) {
        EXPECT_EQ(AudioSignalDetector::rms(samples), 0.0F);
        EXPECT_EQ(AudioSignalDetector::peakDBFS(samples), -120.0F);
        EXPECT_EQ(AudioSignalDetector::rmsDBFS(samples), -120.0F);
        EXPECT_FALSE(detector.hasEnoughActiveAudio(samples));
        EXPECT_FALSE(detector.hasVoice(samples));
    }
}

TEST(AudioSignalDetectorTest, ActiveWindowTable) {
    const float threshold = 0.0625F; // 3 × threshold = 0.1875, exact in binary
    const AudioSignalDetector detector(threshold);
    const float atThreshold = threshold * 3;
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool active;
        bool voice;
    };
    // The long silences pull the overall RMS below 0.0625, so only the window count can give
    // voice. Twelve active windows among 456 have an RMS of 0.1875 × sqrt(12/456), about 0.030,
    // yet count as voice. The 479 samples are the reverse: they fill no window, but their RMS of
    // 1.0 is enough.
    const std::vector<Case> cases{
        {"479 loud samples", constant(479, 1.0F), false, true},
        {"12 windows exactly at the energy threshold", windows("xxxxxxxxxxxx", atThreshold), true, true},
        {"11 active windows then long silence", windows("xxxxxxxxxxx" + std::string(200, '.'), atThreshold),
         false, false},
        {"12 active windows scattered in silence",
         windows("x....x....x....x....x....x....x....x....x....x....x....x" + std::string(400, '.'),
                 atThreshold),
         true, true},
        {"12 windows just below the threshold",
         windows("xxxxxxxxxxxx" + std::string(400, '.'), atThreshold * 0.999F), false, false},
        {"trailing partial window ignored",
         [&] {
             auto s = windows("xxxxxxxxxxx" + std::string(500, '.'), atThreshold);
             // One sample short of a window and louder than the rest: if it were counted, it would
             // be the twelfth active window and flip both answers.
             s.insert(s.end(), 479, 0.5F);
             return s;
         }(),
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detector.hasEnoughActiveAudio(c.samples), c.active);
        EXPECT_EQ(detector.hasVoice(c.samples), c.voice);
    }
}

TEST(AudioSignalDetectorTest, RMSAtThresholdHasVoiceAndThresholdZeroAcceptsAnything) {
    EXPECT_TRUE(AudioSignalDetector(0.25F).hasVoice(constant(1000, 0.25F)));
    EXPECT_FALSE(AudioSignalDetector(0.25F).hasVoice(constant(1000, 0.2499F)));
    EXPECT_TRUE(AudioSignalDetector(0.0F).hasVoice(constant(10, 0.0F)));
}

TEST(AudioSignalDetectorTest, PeakLevelTable) {
    // Levels follow 20 × log10(|peak|). Peaks above 1.0 stay positive, the sign is ignored, and
    // 1e-7 would be -140 dB but is held at the floor.
    const std::vector<std::pair<float, float>> cases{
        {1.0F, 0.0F}, {0.001F, -60.0F}, {1e-7F, -120.0F}, {2.0F, 6.0206F}, {-0.5F, -6.0206F}};
    for (auto [peak, dbfs] : cases) {
        std::vector<float> samples{0.0F, peak, 0.0F};
        EXPECT_NEAR(AudioSignalDetector::peakDBFS(samples), dbfs, 1e-3F) << peak;
    }
}

TEST(AudioSignalDetectorTest, RMSOfLongRecordingStaysExact) {
    // Ten minutes at 16 kHz: a float running sum drifts by several percent here.
    const auto samples = constant(16000 * 600, 0.01F);
    EXPECT_NEAR(AudioSignalDetector::rms(samples), 0.01F, 1e-6F);
    EXPECT_NEAR(AudioSignalDetector::rmsDBFS(samples), -40.0F, 1e-3F);
}

} // namespace
} // namespace wf
