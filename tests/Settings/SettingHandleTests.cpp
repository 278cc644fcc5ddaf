// The typed setting handles: a value set through a handle is stored,
// persisted and logged as its row says, the group's other values stay, the
// handle's change signal reports persisted changes only, and a stored value
// that is missing, damaged or of another type reads as the default.
#include "Settings/Setting.h"

#include "Settings/AppSettings.h"
#include "Settings/SettingsKeyTable.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/EventLog.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace wf {
namespace {

const bool kLogReady = [] {
    test::EventLog prime;
    return true;
}();

struct SettingHandleFixture : ::testing::Test {
    test::ScopedXdgHome home;
    QString defaultsPath = home.root().file(QStringLiteral("config/defaults.json"));
    JSONFileUserDefaults defaults{defaultsPath};
    std::unique_ptr<AppSettings> settings = AppSettings::loadOrSeed(defaults);

    // The settings as a fresh load from disk finds them.
    AppSettings::Groups reloaded() const {
        JSONFileUserDefaults reread(defaultsPath);
        return AppSettings::loadOrSeed(reread)->groups();
    }

    bool logged(const test::LogCapture& capture, const QString& line) const {
        for (const auto& entry : capture.lines(QStringLiteral("de.talvik.wort-funk.settings"))) {
            if (entry.message == line) {
                return true;
            }
        }
        return false;
    }

    // Sets `value` through a handle of `key` and checks what every handle
    // must do; returns the values the change signal reported.
    template <typename T> std::vector<T> setAndCheck(const QString& key, const T& value) {
        SCOPED_TRACE(key.toStdString());
        const Setting<T> handle(*settings, key);
        EXPECT_NE(handle.get(), value) << "the case needs a value other than the current one";
        std::vector<T> reported;
        const auto id = handle.changed().connect([&](const T& now) { reported.push_back(now); });

        AppSettings::Groups expected = settings->groups();
        handle.row().assign(expected, std::any(value));
        handle.set(value);
        EXPECT_EQ(handle.get(), value);
        EXPECT_EQ(settings->groups(), expected) << "only the handle's value changes";
        EXPECT_EQ(reloaded(), expected) << "persisted";

        handle.set(value); // unchanged: nothing to report
        handle.changed().disconnect(id);
        handle.set(handle.get());
        return reported;
    }
};

TEST_F(SettingHandleFixture, SetStoresPersistsAndReportsEachTypeOfValue) {
    // One key of each kind of storage: boolean, integer, real, optional
    // text, enumeration and side file.
    EXPECT_EQ(setAndCheck(QStringLiteral("hideDockIcon"), true), std::vector<bool>{true});
    EXPECT_EQ(setAndCheck(QStringLiteral("fileLogRetentionDays"), 30), std::vector<int>{30});
    EXPECT_EQ(setAndCheck(QStringLiteral("silenceRmsThreshold"), 0.02), std::vector<double>{0.02});
    EXPECT_EQ(setAndCheck(QStringLiteral("inputDeviceUID"), std::optional<QString>(QStringLiteral("mic-7"))),
              std::vector<std::optional<QString>>{QStringLiteral("mic-7")});
    EXPECT_EQ(setAndCheck(QStringLiteral("waveformStyle"), WaveformStyle::threads),
              std::vector<WaveformStyle>{WaveformStyle::threads});
    const STTBackendConfig remote{STTEngineMode::remote, QUrl(QStringLiteral("https://stt.test")),
                                  QStringLiteral("m"), LocalSTTEngine::whisperLargeV3};
    EXPECT_EQ(setAndCheck(QStringLiteral("stt-backend.json"), remote), std::vector<STTBackendConfig>{remote});
}

TEST_F(SettingHandleFixture, SetLogsAsTheRowDeclares) {
    test::LogCapture lines;
    Setting<bool>(*settings, QStringLiteral("fileLoggingEnabled")).set(false);
    Setting<bool>(*settings, QStringLiteral("strictInjectionMode")).set(true);
    EXPECT_TRUE(logged(lines, QStringLiteral("fileLoggingEnabled=false")));
    EXPECT_FALSE(logged(lines, QStringLiteral("strictInjectionMode=true"))) << "a row that logs nothing";
}

TEST_F(SettingHandleFixture, ChangesMadeByAGroupAssignmentReachTheHandle) {
    const Setting<bool> vad(*settings, QStringLiteral("vadEnabled"));
    std::vector<bool> reported;
    vad.changed().connect([&](bool on) { reported.push_back(on); });
    AudioInjectSettings group = settings->audioInject();
    group.silenceRmsThreshold = 0.03; // another key of the group
    settings->setAudioInject(group);
    EXPECT_TRUE(reported.empty());
    group.vadEnabled = true;
    settings->setAudioInject(group);
    EXPECT_EQ(reported, std::vector<bool>{true});
    // Two handles of one key share the signal.
    EXPECT_EQ(&vad.changed(), &Setting<bool>(*settings, QStringLiteral("vadEnabled")).changed());
}

TEST_F(SettingHandleFixture, SetKeepsTheGroupsRules) {
    // The shadow run's cost guard of the Layer-3 group applies to a choice
    // set alone as to the whole group.
    Setting<SmoothingBackendChoice>(*settings, QStringLiteral("smoothingBackendChoice"))
        .set(SmoothingBackendChoice::remote);
    EXPECT_FALSE(Setting<bool>(*settings, QStringLiteral("layer3ShadowEnabled")).get());
    EXPECT_TRUE(Setting<bool>(*settings, QStringLiteral("layer3ShadowAutoDisabledByRemote")).get());
}

// A joint write of values of two groups: both are stored and persisted
// before anyone is told, each value's observers are told once and already
// see the other value, a joint observer of both is told once for the whole
// write, and each row logs as it declares.
TEST_F(SettingHandleFixture, AJointWriteStoresEveryValueBeforeTellingAnyObserverOnce) {
    const Setting<ToneStyle> tone(*settings, QStringLiteral("toneStyle"));
    const Setting<ToneStyle> remembered(*settings, QStringLiteral("lastEnabledToneStyle"));
    const Setting<bool> voice(*settings, QStringLiteral("voiceCommandsEnabled.v1"));
    const Setting<bool> vad(*settings, QStringLiteral("vadEnabled"));
    ASSERT_EQ(tone.get(), ToneStyle::original);
    ASSERT_TRUE(voice.get());

    struct Seen {
        ToneStyle remembered;
        bool voice;
        ToneStyle storedTone;
    };
    std::vector<Seen> toneTold;
    int voiceTold = 0;
    int rememberedTold = 0;
    tone.changed().connect([&](ToneStyle) {
        toneTold.push_back({remembered.get(), voice.get(), reloaded().layer3.toneStyle});
    });
    voice.changed().connect([&](bool) { ++voiceTold; });
    remembered.changed().connect([&](ToneStyle) { ++rememberedTold; });
    int jointTold = 0;
    std::vector<std::pair<ToneStyle, bool>> jointSaw;
    JointSettingObserver joint([&] {
        ++jointTold;
        jointSaw.emplace_back(tone.get(), voice.get());
    });
    joint.follow(tone).follow(remembered).follow(voice);
    int otherTold = 0;
    JointSettingObserver other([&] { ++otherTold; });
    other.follow(vad);

    test::LogCapture lines;
    SettingsWrite()
        .set(tone, ToneStyle::casual)
        .set(remembered, ToneStyle::casual)
        .set(voice, false)
        .commit();

    ASSERT_EQ(toneTold.size(), 1U);
    EXPECT_EQ(toneTold[0].remembered, ToneStyle::casual) << "the write's other values are in when told";
    EXPECT_FALSE(toneTold[0].voice);
    EXPECT_EQ(toneTold[0].storedTone, ToneStyle::casual) << "persisted before told";
    EXPECT_EQ(rememberedTold, 1);
    EXPECT_EQ(voiceTold, 1);
    EXPECT_EQ(jointTold, 1);
    EXPECT_EQ(jointSaw.front(), std::make_pair(ToneStyle::casual, false));
    EXPECT_EQ(otherTold, 0);
    const AppSettings::Groups stored = reloaded();
    EXPECT_EQ(stored.layer3.lastEnabledToneStyle, ToneStyle::casual);
    EXPECT_FALSE(stored.layer2.voiceCommandsEnabled);
    EXPECT_TRUE(logged(lines, QStringLiteral("toneStyle=casual")));
    EXPECT_TRUE(logged(lines, QStringLiteral("voiceCommandsEnabled=false")));
    EXPECT_FALSE(logged(lines, QStringLiteral("lastEnabledToneStyle=casual"))) << "a row that logs nothing";

    // The same values again: nothing changes, nobody is told.
    SettingsWrite().set(tone, ToneStyle::casual).set(voice, false).commit();
    EXPECT_EQ(toneTold.size(), 1U);
    EXPECT_EQ(jointTold, 1);

    // A single handle's set and a group's assignment reach the joint observer
    // once each as well.
    remembered.set(ToneStyle::formal);
    Layer3Settings group = settings->layer3();
    group.setToneEnabled(false);
    settings->setLayer3(group);
    EXPECT_EQ(jointTold, 3);
}

// A joint write keeps the groups' rules, and an observer that writes again
// while it is told has its value kept and is reported once more at the end.
TEST_F(SettingHandleFixture, AJointWriteKeepsTheGroupsRulesAndNestedWrites) {
    const Setting<SmoothingBackendChoice> choice(*settings, QStringLiteral("smoothingBackendChoice"));
    const Setting<bool> memory(*settings, QStringLiteral("prioritizeSmoothingMemory"));
    const Setting<bool> shadow(*settings, QStringLiteral("layer3ShadowEnabled"));
    const Setting<bool> adaptive(*settings, QStringLiteral("layer3AdaptiveEnabled"));
    const auto id = choice.changed().connect([&](SmoothingBackendChoice) { memory.set(true); });
    int jointTold = 0;
    JointSettingObserver joint([&] { ++jointTold; });
    joint.follow(memory).follow(shadow);

    SettingsWrite().set(choice, SmoothingBackendChoice::remote).set(adaptive, false).commit();
    EXPECT_FALSE(shadow.get()) << "the shadow run's cost guard";
    EXPECT_TRUE(memory.get());
    EXPECT_FALSE(adaptive.get());
    EXPECT_EQ(jointTold, 1) << "the nested write ends within the outer one";
    const AppSettings::Groups stored = reloaded();
    EXPECT_TRUE(stored.layer3.prioritizeSmoothingMemory);
    EXPECT_TRUE(stored.layer3.layer3ShadowAutoDisabledByRemote);
    choice.changed().disconnect(id);
}

TEST_F(SettingHandleFixture, HandlesOfTwoSettingsObjectsNeverMixInOneWriteOrObserver) {
    test::ScopedXdgHome otherHome;
    JSONFileUserDefaults otherDefaults(otherHome.root().file(QStringLiteral("config/defaults.json")));
    const auto other = AppSettings::loadOrSeed(otherDefaults);
    const Setting<bool> mine(*settings, QStringLiteral("vadEnabled"));
    const Setting<bool> theirs(*other, QStringLiteral("vadEnabled"));
    SettingsWrite write;
    write.set(mine, true);
    EXPECT_THROW(write.set(theirs, true), std::logic_error);
    JointSettingObserver joint([] {});
    joint.follow(mine);
    EXPECT_THROW(joint.follow(theirs), std::logic_error);
}

TEST(SettingHandle, DamagedOrWronglyTypedStoredValuesReadTheDefault) {
    test::ScopedXdgHome home;
    const QString path = home.root().file(QStringLiteral("config/defaults.json"));
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"vadEnabled": "yes", "silenceRmsThreshold": "loud", "fileLogRetentionDays": "14",
                       "waveformStyle": "sparkle", "hotkeyMode": 3, "inputDeviceUID": false})");
    }
    JSONFileUserDefaults defaults(path);
    const auto settings = AppSettings::loadOrSeed(defaults);
    EXPECT_FALSE(Setting<bool>(*settings, QStringLiteral("vadEnabled")).get());
    EXPECT_EQ(Setting<double>(*settings, QStringLiteral("silenceRmsThreshold")).get(), 0.005);
    EXPECT_EQ(Setting<int>(*settings, QStringLiteral("fileLogRetentionDays")).get(), 7);
    EXPECT_EQ(Setting<WaveformStyle>(*settings, QStringLiteral("waveformStyle")).get(), WaveformStyle::bars);
    EXPECT_EQ(Setting<HotkeyMode>(*settings, QStringLiteral("hotkeyMode")).get(), HotkeyMode::hold);
    EXPECT_EQ(Setting<std::optional<QString>>(*settings, QStringLiteral("inputDeviceUID")).get(),
              std::nullopt);
}

TEST_F(SettingHandleFixture, AHandleOfAnUnknownKeyOrAnotherTypeIsRefused) {
    EXPECT_THROW(Setting<bool>(*settings, QStringLiteral("noSuchKey")), std::logic_error);
    EXPECT_THROW(Setting<int>(*settings, QStringLiteral("hideDockIcon")), std::logic_error);
    EXPECT_THROW(Setting<QString>(*settings, QStringLiteral("inputDeviceUID")), std::logic_error);
}

} // namespace
} // namespace wf
