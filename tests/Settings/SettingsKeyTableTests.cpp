// The settings key table walked row by row: a value that differs from the
// default for every key, written by group assignments, must land under the
// row's key (or in its side file), log as the row declares, read back equal,
// and show in the diagnostics without secrets. A new row without a value
// in `everyKeyChanged` fails the walk.
#include "Diagnostics/DiagnosticsBundle.h"

#include "Foundation/Paths.h"
#include "Settings/AppSettings.h"
#include "Settings/SettingsKeyTable.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/EventLog.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <set>

namespace wf {
namespace {

const bool kLogReady = [] {
    test::EventLog prime;
    return true;
}();

// Every stored value away from its default (the remote choice with the
// shadow run switched off by the cost guard, as assigning it leaves it).
AppSettings::Groups everyKeyChanged() {
    AppSettings::Groups g;
    g.ui = {true, WaveformPosition::top, WaveformStyle::classic};
    g.hotkey = {{{ModifierKey::fn}, std::nullopt}, HotkeyMode::toggle};
    g.audioInject = {0.02, true, true, QStringLiteral("mic-1")};
    g.logging = {false, 14};
    g.stt.backend = {STTEngineMode::remote, QUrl(QStringLiteral("https://stt.test")), QStringLiteral("m"),
                     LocalSTTEngine::whisperLargeV3};
    Layer3Settings& l3 = g.layer3;
    l3.smoothingBackendChoice = SmoothingBackendChoice::remote;
    l3.smoothingRemote = {QUrl(QStringLiteral("https://user:hunter2@llm.test/v1")), QStringLiteral("x")};
    l3.toneStyle = ToneStyle::casual;
    l3.domainPreset = DomainPreset::law;
    l3.emojiStrategy = EmojiStrategy::textual;
    l3.lastEnabledToneStyle = ToneStyle::casual;
    l3.lastEnabledDomainPreset = DomainPreset::law;
    l3.lastEnabledEmojiStrategy = EmojiStrategy::textual;
    l3.prioritizeSmoothingMemory = true;
    l3.hasCompletedLayer3Onboarding = true;
    l3.expertPromptStyleEnabled = true;
    l3.qwen3PromptStyleOverride = SmoothingPromptStyle::minimal;
    l3.gemma4PromptStyleOverride = SmoothingPromptStyle::minimal;
    l3.remotePromptStyleOverride = SmoothingPromptStyle::minimal;
    l3.layer3MinTokens = 12;
    l3.layer3ShadowEnabled = false;
    l3.layer3ShadowAutoDisabledByRemote = true;
    l3.layer3AdaptiveEnabled = false;
    g.layer2 = {false, false};
    g.egressApi = {true, 9100, EgressAccessMode::tailnet, EgressAuthenticationMode::none};
    g.liveStreaming = {true, true};
    return g;
}

void assignAll(AppSettings& settings, const AppSettings::Groups& g) {
    settings.setUi(g.ui);
    settings.setHotkey(g.hotkey);
    settings.setAudioInject(g.audioInject);
    settings.setLogging(g.logging);
    settings.setStt(g.stt);
    settings.setLayer3(g.layer3);
    settings.setLayer2(g.layer2);
    settings.setEgressApi(g.egressApi);
    settings.setLiveStreaming(g.liveStreaming);
}

bool hasSettingsLine(const test::LogCapture& capture, const QString& text) {
    for (const auto& line : capture.lines(QStringLiteral("de.talvik.wort-funk.settings"))) {
        if (line.message == text || line.message.startsWith(text + QLatin1Char(' '))) {
            return true;
        }
    }
    return false;
}

bool hasChangeEvent(const test::EventLog& log, const QString& message) {
    for (const QJsonObject& record : log.withEvent(QStringLiteral("settings.change"))) {
        if (record.value(QStringLiteral("message")).toString() == message) {
            return true;
        }
    }
    return false;
}

struct KeyTableFixture : ::testing::Test {
    test::ScopedXdgHome home;
    QString defaultsPath = home.root().file(QStringLiteral("config/defaults.json"));
};

TEST(SettingsKeyTable, RowsAreCompleteAndKeysUnique) {
    std::set<QString> keys;
    std::set<SettingsGroup> groups;
    for (const SettingsKey& row : settingsKeyTable()) {
        SCOPED_TRACE(row.key.toStdString());
        EXPECT_TRUE(keys.insert(row.key).second) << "stored twice";
        groups.insert(row.group);
        EXPECT_FALSE(row.logName.isEmpty());
        EXPECT_FALSE(row.defaultText.isEmpty());
        EXPECT_TRUE(row.load && row.differs && row.store && row.valueText);
        EXPECT_EQ(row.storage == SettingsStorage::sideFile, row.type == SettingsValueType::sideFile);
        EXPECT_EQ(row.storage == SettingsStorage::sideFile, row.key.endsWith(QStringLiteral(".json")));
    }
    EXPECT_EQ(groups.size(), 9u) << "every group has its keys in the table";
}

TEST_F(KeyTableFixture, EveryRowIsStoredLoggedAndReadBackAsDeclared) {
    JSONFileUserDefaults defaults(defaultsPath);
    const auto settings = AppSettings::loadOrSeed(defaults);
    const AppSettings::Groups fresh = settings->groups();
    const AppSettings::Groups changed = everyKeyChanged();

    test::LogCapture lines;
    test::EventLog log;
    assignAll(*settings, changed);
    ASSERT_EQ(settings->groups(), changed);

    JSONFileUserDefaults reread(defaultsPath);
    const AppSettings::Groups loaded = AppSettings::loadOrSeed(reread)->groups();
    EXPECT_EQ(loaded, changed);

    for (const SettingsKey& row : settingsKeyTable()) {
        SCOPED_TRACE(row.key.toStdString());
        ASSERT_TRUE(row.differs(changed, fresh)) << "everyKeyChanged() needs a value for this key";
        EXPECT_FALSE(row.differs(loaded, changed));
        if (row.storage == SettingsStorage::defaults) {
            EXPECT_TRUE(reread.contains(row.key));
        } else {
            EXPECT_TRUE(QFile::exists(Paths::settingsDir() + QLatin1Char('/') + row.key));
        }
        const QString line = row.storage == SettingsStorage::defaults
                                 ? row.logName + QLatin1Char('=') + row.valueText(changed)
                                 : row.logName;
        switch (row.log) {
        case SettingsChangeLog::none:
            EXPECT_FALSE(hasSettingsLine(lines, row.logName + QLatin1Char('=') + row.valueText(changed)));
            break;
        case SettingsChangeLog::line:
            EXPECT_TRUE(hasSettingsLine(lines, line));
            EXPECT_FALSE(hasChangeEvent(log, row.logName + QStringLiteral(" changed")));
            break;
        case SettingsChangeLog::lineAndRecord:
            EXPECT_TRUE(hasSettingsLine(lines, line));
            break;
        case SettingsChangeLog::event:
            EXPECT_TRUE(hasChangeEvent(log, row.logName + QStringLiteral(" changed")));
            break;
        }
    }
}

TEST_F(KeyTableFixture, DiagnosticsShowEveryKeyWithoutCredentials) {
    JSONFileUserDefaults defaults(defaultsPath);
    const auto settings = AppSettings::loadOrSeed(defaults);
    assignAll(*settings, everyKeyChanged());
    const QStringList lines = settings->diagnosticLines();
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), settingsKeyTable().size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const SettingsKey& row = settingsKeyTable()[static_cast<std::size_t>(i)];
        EXPECT_TRUE(
            lines[i].startsWith(settingsGroupName(row.group) + QLatin1Char('.') + row.key + QLatin1Char('=')))
            << lines[i].toStdString();
        EXPECT_FALSE(lines[i].contains(QStringLiteral("hunter2"))) << lines[i].toStdString();
    }
    EXPECT_TRUE(lines.contains(QStringLiteral("egressApi.egressApi.port=9100")));
    EXPECT_TRUE(lines.contains(QStringLiteral("audioInject.inputDeviceUID=mic-1")));
}

// The diagnostics bundle shows exactly the rows that declare an entry for it:
// changing one such row changes the bundle's settings, changing any other
// leaves them as they were; and no credential reaches them.
TEST(SettingsKeyTable, TheDiagnosticsBundleShowsTheRowsThatDeclareIt) {
    const AppSettings::Groups fresh;
    const AppSettings::Groups changed = everyKeyChanged();
    const auto bundle = [](const AppSettings::Groups& groups) {
        return DiagnosticsBundle::settingsDocument(settingsDiagnosticsExtract(groups));
    };
    const QJsonObject freshDocument = bundle(fresh);
    int bundled = 0;
    for (const SettingsKey& row : settingsKeyTable()) {
        SCOPED_TRACE(row.key.toStdString());
        AppSettings::Groups one = fresh;
        row.assign(one, row.value(changed));
        ASSERT_TRUE(row.differs(one, fresh));
        EXPECT_EQ(bundle(one) != freshDocument, static_cast<bool>(row.diagnosticsBundle));
        bundled += row.diagnosticsBundle ? 1 : 0;
    }
    EXPECT_EQ(bundled, 13);
    const QString all = QString::fromUtf8(QJsonDocument(bundle(changed)).toJson());
    EXPECT_FALSE(all.contains(QStringLiteral("hunter2")));
    EXPECT_FALSE(all.contains(QStringLiteral("llm.test")));
    EXPECT_TRUE(all.contains(QStringLiteral("\"smoothingRemoteHasEndpoint\": true")));
}

} // namespace
} // namespace wf
