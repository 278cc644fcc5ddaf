// The typed setting handles: a value set through a handle is stored,
// persisted and logged as its row says, the group's other values stay, the
// handle's change signal reports persisted changes only, and a stored value
// that is missing, damaged or of another type reads as the default.
#include "Settings/Setting.h"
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
