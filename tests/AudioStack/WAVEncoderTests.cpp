/*
 * Pins the byte layout of the mono 16-bit WAV data the encoder returns and its rule for turning
 * floats into samples. Two helpers rebuild little-endian numbers byte by byte, so the checks do
 * not depend on the byte order of the host.
 */
#include "AudioStack/WAVEncoder.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace wf {
namespace {

std::uint32_t le32(const QByteArray& bytes, int offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        // The unsigned cast stops a byte of 0x80 or more from spreading its sign: 80 3E 00 00 must
        // give 16000.
        value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    }
    return value;
}

std::uint16_t le16(const QByteArray& bytes, int offset) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[offset]) |
                                      (static_cast<std::uint8_t>(bytes[offset + 1]) << 8));
}

TEST(WAVEncoderTest, HeaderOfEmptyAndOneSecondRecordings) {
    const QByteArray empty = WAVEncoder::encode({}, 16000);
    ASSERT_EQ(empty.size(), 44);
    EXPECT_EQ(empty.left(4), QByteArray("RIFF"));
    // 44 header bytes less the 8 of the RIFF tag and this size field.
    EXPECT_EQ(le32(empty, 4), 36U);
    EXPECT_EQ(empty.mid(8, 8), QByteArray("WAVEfmt "));
    EXPECT_EQ(le32(empty, 16), 16U);
    EXPECT_EQ(le16(empty, 20), 1U);
    EXPECT_EQ(le16(empty, 22), 1U);
    EXPECT_EQ(le32(empty, 24), 16000U);
    EXPECT_EQ(le32(empty, 28), 32000U);
    EXPECT_EQ(le16(empty, 32), 2U);
    EXPECT_EQ(le16(empty, 34), 16U);
    EXPECT_EQ(empty.mid(36, 4), QByteArray("data"));
    EXPECT_EQ(le32(empty, 40), 0U);

    const std::vector<float> second(16000, 0.1F);
    const QByteArray wav = WAVEncoder::encode(second, 16000);
    // 16000 samples × 2 bytes + 44.
    EXPECT_EQ(wav.size(), 32044);
    EXPECT_EQ(le32(wav, 4), 32036U);
    EXPECT_EQ(le32(wav, 40), 32000U);
}

TEST(WAVEncoderTest, SampleConversionTable) {
    // 0.5 × 32767 = 16383.5 is cut towards zero for both signs; NaN must land on the upper limit.
    const std::vector<std::pair<float, int>> cases{
        {1.0F, 32767}, {1.5F, 32767},   {NAN, 32767},  {-1.0F, -32767}, {-2.0F, -32767},
        {0.5F, 16383}, {-0.5F, -16383}, {0.00002F, 0}, {0.0F, 0},
    };
    for (auto [input, expected] : cases) {
        EXPECT_EQ(WAVEncoder::pcm16(input), expected) << input;
    }
    const QByteArray wav = WAVEncoder::encode(std::vector<float>{0.5F, -0.5F}, 16000);
    EXPECT_EQ(static_cast<std::int16_t>(le16(wav, 44)), 16383);
    EXPECT_EQ(static_cast<std::int16_t>(le16(wav, 46)), -16383);
}

} // namespace
} // namespace wf
