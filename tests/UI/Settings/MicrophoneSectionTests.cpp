/*
 * Tests the microphone section from its pure text and level helpers up to the whole widget. The
 * widget tests build a section over real settings in a temporary home, with a changeable device
 * list and fake capture engines that share one world. Showing the section reads the list and
 * starts metering, and changing the stored device moves the meter to another engine. Because
 * engines start and stop asynchronously, the tests poll for the expected state before they check
 * details.
 */
#include "Bootstrap/PageSettingHandles.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Settings/MicrophoneSection.h"
#include "UI/Settings/MicrophoneSectionFakes.h"
#include "support/AccessibilityWalk.h"
#include "support/LogCapture.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace std::chrono_literals;
using test::spinUntil;
namespace Model = MicrophoneSectionTexts;

// The final flag marks the system default, which is why label() appends "(Systemstandard)" to this
// name and leaves the headset's name bare.
const AudioInputDevice kBuiltIn{7, QStringLiteral("alsa_input.pci.analog-stereo"),
                                QStringLiteral("Eingebaut"), true};
// The name contains markup on purpose: it has to reach the picker unchanged, as plain text.
const AudioInputDevice kHeadset{9, QStringLiteral("bluez_input.headset"), QStringLiteral("<b>Headset</b>"),
                                false};

TEST(MicrophoneSectionTexts, LevelBarWidthColourAndNumber) {
    struct Case {
        float level;
        double width;
        PaletteColor color;
        QString number;
    };
    // The bar is four times the level, capped at full width: 0.16 gives 0.64, while 0.3 would give
    // 1.2 and is cut to 1.0. The colour changes to yellow somewhere above 0.1 and to red somewhere
    // above 0.16.
    const Case cases[] = {
        {0.0F, 0.0, Palette::green, QStringLiteral("0,00")},
        {0.1F, 0.4, Palette::green, QStringLiteral("0,10")},
        {0.16F, 0.64, Palette::yellow, QStringLiteral("0,16")},
        {0.22F, 0.88, Palette::red, QStringLiteral("0,22")},
        {0.3F, 1.0, Palette::red, QStringLiteral("0,30")},
        {1.7F, 1.0, Palette::red, QStringLiteral("1,70")}, // the number is never scaled or capped
    };
    QLocale::setDefault(QLocale(QLocale::German));
    for (const Case& c : cases) {
        const Model::LevelLook look = Model::levelLook(c.level);
        EXPECT_NEAR(look.widthFraction, c.width, 1e-6) << c.level;
        EXPECT_EQ(look.color, c.color) << c.level;
        EXPECT_EQ(look.number, c.number);
    }
    // The default locale belongs to the whole process, so German must not stay set for the tests
    // that run afterwards.
    QLocale::setDefault(QLocale::c());
}

TEST(MicrophoneSectionTexts, SelectionStoresNoneOrTheUIDAndFlagsOnlyAMissingDevice) {
    const std::vector<AudioInputDevice> devices{kBuiltIn, kHeadset};
    EXPECT_TRUE(Model::description().contains(
        QStringLiteral("System-Standard folgt den Audio-Einstellungen der Arbeitsumgebung.")));
    EXPECT_EQ(Model::label(kBuiltIn), QStringLiteral("Eingebaut (Systemstandard)"));
    EXPECT_EQ(Model::label(kHeadset), QStringLiteral("<b>Headset</b>"));

    // Entry 0 is the system default, so entry i stands for devices[i - 1]: 2 is the headset, and 3
    // lies past the end and stores nothing.
    EXPECT_EQ(Model::storedUID(0, devices), std::nullopt);
    EXPECT_EQ(Model::storedUID(2, devices), kHeadset.uid);
    EXPECT_EQ(Model::storedUID(3, devices), std::nullopt);

    struct Case {
        std::optional<QString> stored;
        bool missing;
        int index;
    };
    const Case cases[] = {
        {std::nullopt, false, 0},
        {QString(), false, 0}, // an empty UID is the system default, not a lost device
        {kHeadset.uid, false, 2},
        {QStringLiteral("usb-unplugged"), true, 0},
        {kHeadset.uid.toUpper(), true, 0}, // exact comparison
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Model::selectedDeviceMissing(c.stored, devices), c.missing)
            << c.stored.value_or("<none>").toStdString();
        EXPECT_EQ(Model::pickerIndex(c.stored, devices), c.index);
    }
    // With no devices at all, only a stored UID counts as missing; having chosen none is still
    // fine.
    EXPECT_FALSE(Model::selectedDeviceMissing(std::nullopt, {}));
    EXPECT_TRUE(Model::selectedDeviceMissing(kHeadset.uid, {}));
}

TEST(MicrophoneSectionMeterTest, RMSOfTheFirstChannelOnly) {
    // The first channel sits at indexes 0, 2, 4 and 6: 0.5, -0.5, 0.5, -0.5. Each square is 0.25,
    // so the root of the mean is 0.5; mixing in the 0.9 samples would give a larger value.
    const float samples[] = {0.5F, 0.9F, -0.5F, 0.9F, 0.5F, -0.9F, -0.5F, 0.0F};
    EXPECT_FLOAT_EQ(*MicrophoneSectionMeter::firstChannelRMS({samples, 4, {48000, 2}}), 0.5F);
    // No frames or no data gives no value at all, rather than a level of zero.
    EXPECT_FALSE(MicrophoneSectionMeter::firstChannelRMS({samples, 0, {48000, 2}}));
    EXPECT_FALSE(MicrophoneSectionMeter::firstChannelRMS({nullptr, 4, {48000, 2}}));
    // The old level weighs 0.7 and the new one 0.3: 0.7 * 0.5 + 0.3 * 1.0 = 0.65.
    EXPECT_FLOAT_EQ(MicrophoneSectionMeter::smoothed(0.5F, 1.0F), 0.65F);
}

// A settings object in a private data folder and a section with fake
// devices and capture engines.
class MicrophoneSectionWidget : public ::testing::Test {
protected:
    // The lambdas for the list and the lookup capture the fixture, so a section must not outlive
    // it. The model becomes a child of the section, which frees it only after the section's own
    // destructor has run.
    std::unique_ptr<MicrophoneSection> make() {
        MicrophoneSectionServices services;
        services.listDevices = [this] {
            ++listed;
            return devices;
        };
        services.engineFactory = [world = world] { return std::make_unique<test::FakeCaptureEngine>(world); };
        services.deviceLookup = [this](const QString& uid) -> std::optional<AudioInputDevice> {
            for (const auto& device : devices) {
                if (device.uid == uid) {
                    return device;
                }
            }
            return std::nullopt;
        };
        auto* model = new MicrophoneSectionModel(microphoneSectionInputs(*settings, services));
        auto section = std::make_unique<MicrophoneSection>(*model);
        model->setParent(section.get());
        return section;
    }
    void store(const std::optional<QString>& uid) {
        // The whole group is read, changed and written back, so that the other audio settings keep
        // their values.
        AudioInjectSettings group = settings->audioInject();
        group.inputDeviceUID = uid;
        settings->setAudioInject(group);
    }
    // `opened` is the total since the fixture was built and never falls, whereas `capturing` is
    // the number running now. After one show and one hide the pair is 1 and 0.
    bool capturesOn(std::size_t opened, int capturing = 1) {
        return spinUntil(
            [&] { return world->devices().size() == opened && world->capturingNow() == capturing; }, 5s);
    }

    // The order of these members matters: defaults needs the path from home, and settings is
    // loaded from defaults.
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> settings = AppSettings::loadOrSeed(defaults);
    std::shared_ptr<test::FakeCaptureWorld> world = std::make_shared<test::FakeCaptureWorld>();
    std::vector<AudioInputDevice> devices{kBuiltIn, kHeadset};
    int listed = 0;
};

TEST_F(MicrophoneSectionWidget, ShowingReadsTheListAndMetersTheChoiceHidingStopsIt) {
    auto section = make();
    EXPECT_EQ(listed, 0);
    // Before the first show the picker holds only the system default entry, as the list has not
    // been read yet.
    EXPECT_EQ(section->picker()->count(), 1);
    section->show();
    EXPECT_EQ(listed, 1);
    const QStringList entries{section->picker()->itemText(0), section->picker()->itemText(1),
                              section->picker()->itemText(2)};
    EXPECT_EQ(entries,
              (QStringList{QStringLiteral("System-Standard"), QStringLiteral("Eingebaut (Systemstandard)"),
                           QStringLiteral("<b>Headset</b>")}));
    EXPECT_FALSE(section->missingNotice()->isVisibleTo(section.get()));
    ASSERT_TRUE(capturesOn(1));
    EXPECT_EQ(world->devices().front(), std::nullopt);

    // A loud first channel, a silent one would not move it: the others are ignored.
    ASSERT_TRUE(world->feed(0.2F));
    ASSERT_TRUE(spinUntil([&] { return section->meter().level() > 0; }, 5s));
    // Smoothing starts from zero: 0.7 * 0 + 0.3 * 0.2 = 0.06. The second channel carries 0.9 and
    // would push the level well above that if it counted.
    EXPECT_NEAR(section->meter().level(), 0.3F * 0.2F, 1e-5);
    EXPECT_EQ(section->levelNumber()->text(), QStringLiteral("0,06"));
    ASSERT_TRUE(world->feed(0.0F));
    ASSERT_TRUE(spinUntil([&] { return section->meter().level() < 0.06F; }, 5s));
    // A silent buffer lets the level decay instead of dropping it to zero: 0.7 * 0.06 = 0.042.
    EXPECT_NEAR(section->meter().level(), 0.7F * 0.06F, 1e-5);

    section->hide();
    // The level is back at zero as soon as hide() returns, but the engine's stop has to be waited
    // for.
    EXPECT_EQ(section->meter().level(), 0.0F);
    EXPECT_EQ(section->levelNumber()->text(), QStringLiteral("0,00"));
    ASSERT_TRUE(capturesOn(1, 0));

    // Returning reads the list again and opens a new engine.
    devices.pop_back();
    section->show();
    EXPECT_EQ(listed, 2);
    EXPECT_EQ(section->picker()->count(), 2);
    ASSERT_TRUE(capturesOn(2));
}

TEST_F(MicrophoneSectionWidget, ABufferStillQueuedWhenHidingChangesNothing) {
    auto section = make();
    section->show();
    ASSERT_TRUE(capturesOn(1));
    // Delivered by the sound server, not yet handed to the GUI thread's meter.
    ASSERT_TRUE(world->feed(0.5F));
    section->hide();
    // The condition is never true, so this just runs the event loop for 100 ms and gives the
    // queued buffer its chance to arrive.
    spinUntil([] { return false; }, 100ms);
    EXPECT_EQ(section->meter().level(), 0.0F);
    EXPECT_EQ(section->levelNumber()->text(), QStringLiteral("0,00"));
}

TEST_F(MicrophoneSectionWidget, ChoosingStoresNoneOrTheSourceNameAndRestartsTheMeterOnce) {
    auto section = make();
    section->show();
    ASSERT_TRUE(capturesOn(1));

    // Emitting activated() takes the path of a user's choice, since QComboBox does not send this
    // signal for changes made by code.
    section->picker()->activated(2);
    EXPECT_EQ(settings->audioInject().inputDeviceUID, kHeadset.uid);
    section->picker()->activated(0);
    EXPECT_EQ(settings->audioInject().inputDeviceUID, std::nullopt); // none, not ""
    section->picker()->activated(1);
    EXPECT_EQ(settings->audioInject().inputDeviceUID, kBuiltIn.uid);

    // Three changes in a row end with one engine, on the last choice.
    ASSERT_TRUE(capturesOn(4));
    EXPECT_EQ(world->devices().back(), kBuiltIn.uid);

    // A change that leaves the device alone does not restart.
    AudioInjectSettings group = settings->audioInject();
    group.vadEnabled = !group.vadEnabled;
    settings->setAudioInject(group);
    spinUntil([] { return false; }, 100ms);
    EXPECT_EQ(world->devices().size(), 4U);
}

TEST_F(MicrophoneSectionWidget, AnUnpluggedDeviceShowsTheNoticeAndMetersTheDefault) {
    struct Case {
        std::optional<QString> stored;
        bool notice;
    };
    const Case cases[] = {{QStringLiteral("usb-unplugged"), true}, {QString(), false}};
    // Both rounds share one world, so the count of opened devices carries over: 1 in the first
    // round, 2 in the second.
    std::size_t opened = 0;
    for (const Case& c : cases) {
        store(c.stored);
        auto section = make();
        section->show();
        EXPECT_EQ(section->missingNotice()->isVisibleTo(section.get()), c.notice);
        EXPECT_EQ(section->picker()->currentIndex(), 0);
        ASSERT_TRUE(capturesOn(++opened));
        EXPECT_EQ(world->devices().back(), std::nullopt);
        section.reset();
        // Destroying the section has to stop its capture as well; waiting for that also lets the
        // next round start with nothing running.
        ASSERT_TRUE(capturesOn(opened, 0));
    }
    // Plugged in again: the next appearance drops the notice.
    devices.push_back({11, QStringLiteral("usb-unplugged"), QStringLiteral("USB"), false});
    store(QStringLiteral("usb-unplugged"));
    auto section = make();
    section->show();
    EXPECT_FALSE(section->missingNotice()->isVisibleTo(section.get()));
    // The new device is third in the list, and the default entry shifts it to index 3.
    EXPECT_EQ(section->picker()->currentIndex(), 3);
}

TEST_F(MicrophoneSectionWidget, AFailedStartIsLoggedAndLeavesNoStream) {
    test::LogCapture log;
    world->failStart = true;
    auto section = make();
    section->show();
    ASSERT_TRUE(spinUntil([&] { return !section->meter().isRunning(); }, 5s));
    EXPECT_EQ(world->capturingNow(), 0);
    EXPECT_EQ(section->levelNumber()->text(), QStringLiteral("0,00"));
    const auto lines = log.lines(QStringLiteral("de.talvik.wort-funk.audio"));
    // Exactly one line also shows that the meter does not keep retrying by itself.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines.front().message.startsWith(QStringLiteral("VU-meter start failed: ")))
        << lines.front().message.toStdString();

    // The next device change tries again.
    world->failStart = false;
    store(kHeadset.uid);
    // Two, because the failed attempt had already recorded its device before the start was
    // refused.
    ASSERT_TRUE(capturesOn(2));
    EXPECT_EQ(world->devices().back(), kHeadset.uid);
}

TEST_F(MicrophoneSectionWidget, EveryControlIsReachedAndNamed) {
    auto section = make();
    section->show();
    EXPECT_EQ(test::tabAndNameProblems(section.get()), QStringList{});
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // Widgets need a QApplication, so it is created before the tests run and lives until they are
    // done.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
