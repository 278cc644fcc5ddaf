/*
 * Runs the input device list and the choice of a recording device against a fixed set of sound
 * sources instead of a real sound server. The fixture fills a fake query with five sources that
 * differ in monitor flag, description and rate, and names one of them as the default. The tests
 * pass that query to the lookups, and one removes the default halfway.
 */
#include "AudioStack/AudioInputDevices.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

class FakeSourceQuery final : public AudioSourceQuery {
public:
    std::vector<AudioSourceInfo> list;
    std::optional<QString> defaultName;
    std::vector<AudioSourceInfo> sources() const override { return list; }
    std::optional<QString> defaultSourceName() const override { return defaultName; }
};

AudioSourceInfo source(std::uint32_t index, const char* name, const char* description, bool monitor = false,
                       double rate = 48000) {
    return {index, QString::fromUtf8(name), QString::fromUtf8(description), monitor, rate, 1};
}

class AudioInputDevicesTest : public ::testing::Test {
protected:
    AudioInputDevicesTest() {
        query.list = {source(1, "zeta.mic", "Zeta"), source(2, "out.monitor", "Monitor of Speakers", true),
                      source(3, "builtin.mic", "Eingebautes Mikrofon", false, 44100.7),
                      source(4, "alpha.mic", "alpha"), source(5, "nameless", "")};
        query.defaultName = QStringLiteral("builtin.mic");
    }
    FakeSourceQuery query;
};

TEST_F(AudioInputDevicesTest, ListsInputsDefaultFirstThenByName) {
    const auto devices = AudioInputDevices::list(query);
    ASSERT_EQ(devices.size(), 3U); // no monitor, no device without a name
    EXPECT_EQ(devices[0], (AudioInputDevice{3, QStringLiteral("builtin.mic"),
                                            QStringLiteral("Eingebautes Mikrofon"), true}));
    // The order ignores case: by character code the capital Z would come before the small a.
    EXPECT_EQ(devices[1].name, QStringLiteral("alpha"));
    EXPECT_EQ(devices[2].name, QStringLiteral("Zeta"));
    EXPECT_FALSE(devices[1].isDefault);
}

TEST_F(AudioInputDevicesTest, DeviceByUIDIsExactWhileSnapshotTrims) {
    EXPECT_TRUE(AudioInputDevices::device(QStringLiteral("alpha.mic"), query));
    EXPECT_FALSE(AudioInputDevices::device(QStringLiteral(" alpha.mic\t"), query));
    EXPECT_FALSE(AudioInputDevices::device(QStringLiteral("out.monitor"), query));

    const auto snapshot = AudioInputDevices::resolveSnapshot(QStringLiteral(" alpha.mic\t"), query);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(*snapshot,
              (AudioDeviceSnapshot{QStringLiteral("alpha.mic"), QStringLiteral("alpha"), false, 48000}));
}

TEST_F(AudioInputDevicesTest, SnapshotFallsBackToTheDefault) {
    // The source reports 44,100.7 Hz and the snapshot holds 44,100, so the fraction is cut off;
    // rounding would give 44,101.
    const AudioDeviceSnapshot builtin{QStringLiteral("builtin.mic"), QStringLiteral("Eingebautes Mikrofon"),
                                      true, 44100};
    // No preference, a blank one and an unknown device lead to the default; the last case names
    // the default device itself and must give the same snapshot.
    for (const std::optional<QString>& preferred :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("  ")),
          std::optional<QString>(QStringLiteral("gone.mic")),
          std::optional<QString>(QStringLiteral("builtin.mic"))}) {
        EXPECT_EQ(AudioInputDevices::resolveSnapshot(preferred, query), builtin)
            << preferred.value_or("<none>").toStdString();
    }
    // Without a default, an unknown preference has nothing to fall back to, while a present device
    // is still found by its UID.
    query.defaultName.reset();
    EXPECT_FALSE(AudioInputDevices::resolveSnapshot(QStringLiteral("gone.mic"), query));
    EXPECT_TRUE(AudioInputDevices::resolveSnapshot(QStringLiteral("zeta.mic"), query));
}

} // namespace
} // namespace wf
