/*
 * Checks application settings from end to end: loading them from a JSON defaults file, changing
 * them through the group setters, and reading them back with a second object. The loading tests
 * seed a file in a temporary home and inspect the resulting groups. The persistence tests start
 * from a loaded object, assign changed copies of its groups, and compare four traces: the journal
 * of key writes, the log lines, the event records and the callbacks. Those traces are compared in
 * order, so reordering the steps inside a setter can fail them. The Layer-3 tests at the end work
 * on plain structs without files.
 */
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/EventLog.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vector>

namespace wf {
namespace {

// Runs during static initialisation, ahead of the test registrations further down, so one EventLog
// has been built and torn down before a test in this file starts.
const bool kLogReady = [] {
    test::EventLog prime;
    return true;
}();

// The file-backed defaults, with a journal of every write.
class RecordingDefaults final : public UserDefaults {
public:
    // The file is opened through the wrapped store, so the journal covers only calls made through
    // this object. A second store on the same path leaves no trace here.
    explicit RecordingDefaults(const QString& path)
        : inner_(path) {}

    // Keys in call order, without their values. A set appends the bare key and a removal appends
    // the key with a leading dash. Nothing is compared or merged, so writing an unchanged value
    // still shows up, which is what lets tests prove that a setter stayed silent.
    QStringList writes;

    // Reads are forwarded without touching the journal, so a test can query stored values between
    // two checks of `writes`.
    bool contains(const QString& key) const override { return inner_.contains(key); }
    std::optional<bool> boolValue(const QString& key) const override { return inner_.boolValue(key); }
    std::optional<std::int64_t> integerValue(const QString& key) const override {
        return inner_.integerValue(key);
    }
    std::optional<double> doubleValue(const QString& key) const override { return inner_.doubleValue(key); }
    std::optional<QString> stringValue(const QString& key) const override { return inner_.stringValue(key); }
    void setBool(const QString& key, bool value) override {
        writes << key;
        inner_.setBool(key, value);
    }
    void setInteger(const QString& key, std::int64_t value) override {
        writes << key;
        inner_.setInteger(key, value);
    }
    void setDouble(const QString& key, double value) override {
        writes << key;
        inner_.setDouble(key, value);
    }
    void setString(const QString& key, const QString& value) override {
        writes << key;
        inner_.setString(key, value);
    }
    void remove(const QString& key) override {
        // The dash keeps a removal apart from a set of the same key: storing a device and then
        // clearing it gives "inputDeviceUID", "-inputDeviceUID".
        writes << QStringLiteral("-") + key;
        inner_.remove(key);
    }

private:
    JSONFileUserDefaults inner_;
};

// Gives each test its own home directory, so the defaults file and the stores' side files start
// out absent unless the test writes them.
struct SettingsFixture : ::testing::Test {
    test::ScopedXdgHome home;
    // Its initialiser calls into `home`, so `home` has to stay declared above it.
    QString defaultsPath = home.root().file(QStringLiteral("config/defaults.json"));

    // Writes `json` as the defaults file before anything reads it.
    void seed(const char* json) { home.root().write(QStringLiteral("config/defaults.json"), json); }

    // The settings object keeps writing to `defaults` when its setters run, so `defaults` must
    // outlive the returned pointer.
    std::unique_ptr<AppSettings> load(UserDefaults& defaults) { return AppSettings::loadOrSeed(defaults); }
};

// ---- loading -----------------------------------------------------------------------

TEST_F(SettingsFixture, EmptyDefaultsGiveEveryDefault) {
    // No file has been seeded at this path, so the load starts from nothing.
    RecordingDefaults defaults(defaultsPath);
    const auto settings = load(defaults);
    AppSettings::Groups expected;
    // Set by hand because the loaded flag is derived: a stored smoothingBackendChoice counts as
    // completed onboarding, and here no such key exists.
    expected.layer3.hasCompletedLayer3Onboarding = false;
    EXPECT_EQ(settings->groups(), expected);
    // The only keys loading writes: the transcript API's modes, once.
    EXPECT_EQ(defaults.writes,
              (QStringList{QStringLiteral("egressApi.accessMode"), QStringLiteral("egressApi.authMode")}));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("egressApi.accessMode")), QStringLiteral("loopback"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("egressApi.authMode")), QStringLiteral("bearerToken"));
    // The notice flag is written only when an old tlsEnabled key is migrated, so a first start
    // must not leave it behind.
    EXPECT_FALSE(defaults.contains(QStringLiteral("egressApi.tlsRemovalInfoPending")));
    // The hotkey store seeded its file; the two other stores wrote nothing.
    EXPECT_TRUE(QFile::exists(HotkeyConfigStore::defaultFile()));
    // A missing file must load as defaults without being created. Only the hotkey store creates
    // its file during a load.
    EXPECT_FALSE(QFile::exists(STTBackendStore::defaultFile()));
    EXPECT_FALSE(QFile::exists(SmoothingRemoteStore::defaultFile()));
}

// One stored key (or a few) and what one field loads as.
struct LoadCase {
    // The complete text of the defaults file for this row. Keys left out take their defaults.
    const char* defaults;
    // Receives all groups rather than one field, so a row can also check values derived from the
    // stored key, such as the remembered tone.
    std::function<bool(const AppSettings::Groups&)> check;
    // Label for the failure trace; without it a failing row could not be told from the others,
    // since they share one EXPECT.
    const char* what;
};

// Covers the three ways a bad value is repaired: numbers outside a range go to the nearer bound
// (port 80 becomes 1024, 70000 becomes 65535), values of the wrong JSON type are ignored in favour
// of the default (port "9000" gives 8765), and unknown enum names fall back to a fixed case.
TEST_F(SettingsFixture, LoadRules) {
    using G = AppSettings::Groups;
    // Retention snaps to the nearest of 3, 7, 14 and 30 days, and a tie goes to the shorter one.
    // 10 is 3 away from 7 and 4 away from 14, so it becomes 7; 11 becomes 14. 5 lies midway
    // between 3 and 7 and becomes 3; 22 lies midway between 14 and 30 and becomes 14. Zero and
    // negative numbers skip the snapping and give the default 7, not the nearest value 3.
    const LoadCase cases[] = {
        {R"({"fileLogRetentionDays": 0})", [](const G& g) { return g.logging.fileLogRetentionDays == 7; },
         "0 → 7"},
        {R"({"fileLogRetentionDays": -5})", [](const G& g) { return g.logging.fileLogRetentionDays == 7; },
         "-5 → 7"},
        {R"({"fileLogRetentionDays": 5})", [](const G& g) { return g.logging.fileLogRetentionDays == 3; },
         "5 → 3"},
        {R"({"fileLogRetentionDays": 10})", [](const G& g) { return g.logging.fileLogRetentionDays == 7; },
         "10 → 7"},
        {R"({"fileLogRetentionDays": 11})", [](const G& g) { return g.logging.fileLogRetentionDays == 14; },
         "11 → 14"},
        {R"({"fileLogRetentionDays": 22})", [](const G& g) { return g.logging.fileLogRetentionDays == 14; },
         "22 → 14"},
        {R"({"fileLogRetentionDays": 23})", [](const G& g) { return g.logging.fileLogRetentionDays == 30; },
         "23 → 30"},
        {R"({"fileLogRetentionDays": 400})", [](const G& g) { return g.logging.fileLogRetentionDays == 30; },
         "400 → 30"},
        {R"({"fileLogRetentionDays": "14"})", [](const G& g) { return g.logging.fileLogRetentionDays == 7; },
         "string days"},
        {R"({"layer3MinTokens": -3})", [](const G& g) { return g.layer3.layer3MinTokens == 0; }, "-3 → 0"},
        {R"({"layer3MinTokens": 250})", [](const G& g) { return g.layer3.layer3MinTokens == 100; },
         "250 → 100"},
        {R"({"egressApi.port": 80})", [](const G& g) { return g.egressApi.port == 1024; }, "80 → 1024"},
        {R"({"egressApi.port": 70000})", [](const G& g) { return g.egressApi.port == 65535; },
         "70000 → 65535"},
        {R"({"egressApi.port": "9000"})", [](const G& g) { return g.egressApi.port == 8765; },
         "\"9000\" → 8765"},
        {R"({"egressApi.port": 9000})", [](const G& g) { return g.egressApi.port == 9000; }, "9000"},
        {R"({"silenceRmsThreshold": "0.1"})",
         [](const G& g) { return g.audioInject.silenceRmsThreshold == 0.005; }, "string threshold"},
        {R"({"silenceRmsThreshold": 0.02})",
         [](const G& g) { return g.audioInject.silenceRmsThreshold == 0.02; }, "threshold"},
        {R"({"vadEnabled": 1})", [](const G& g) { return !g.audioInject.vadEnabled; }, "number as bool"},
        {R"({"hideDockIcon": true})", [](const G& g) { return g.ui.hideDockIcon; }, "bool"},
        {R"({"inputDeviceUID": ""})", [](const G& g) { return !g.audioInject.inputDeviceUID; },
         "empty device"},
        {R"({"inputDeviceUID": "alsa_input.usb"})",
         [](const G& g) { return g.audioInject.inputDeviceUID == QStringLiteral("alsa_input.usb"); },
         "device"},
        {R"({"waveformStyle": "threads", "waveformPosition": "TOP"})",
         [](const G& g) {
             // Names are matched by exact case: "threads" is accepted, while "TOP" is not
             // recognised and leaves the position at bottom.
             return g.ui.waveformStyle == WaveformStyle::threads &&
                    g.ui.waveformPosition == WaveformPosition::bottom;
         },
         "enum case names"},
        {R"({"hotkeyMode": "toggle"})", [](const G& g) { return g.hotkey.mode == HotkeyMode::toggle; },
         "mode"},
        {R"({"toneStyle": "shouty"})",
         [](const G& g) {
             // The unknown name loads as original, which counts as tone switched off, so the
             // remembered tone cannot be taken from it and becomes formal.
             return g.layer3.toneStyle == ToneStyle::original &&
                    g.layer3.lastEnabledToneStyle == ToneStyle::formal;
         },
         "unknown tone"},
        {R"({"toneStyle": "casual"})",
         [](const G& g) { return g.layer3.lastEnabledToneStyle == ToneStyle::casual; }, "last tone follows"},
        {R"({})",
         [](const G& g) {
             // With no key the domain is already switched on as `it`. In the next row general
             // counts as off, so the remembered preset falls back to `it` instead of copying
             // general.
             return g.layer3.domainPreset == DomainPreset::it &&
                    g.layer3.lastEnabledDomainPreset == DomainPreset::it;
         },
         "domain default"},
        {R"({"domainPreset": "general"})",
         [](const G& g) { return g.layer3.lastEnabledDomainPreset == DomainPreset::it; },
         "general → last it"},
        {R"({"domainPreset": "law"})",
         [](const G& g) { return g.layer3.lastEnabledDomainPreset == DomainPreset::law; }, "law"},
        {R"({"emojiStrategy": "disabled"})",
         [](const G& g) { return g.layer3.lastEnabledEmojiStrategy == EmojiStrategy::unicode; }, "emoji off"},
        {R"({"emojiStrategy": "disabled", "lastEnabledEmojiStrategy": "textual"})",
         [](const G& g) { return g.layer3.lastEnabledEmojiStrategy == EmojiStrategy::textual; },
         "stored last emoji"},
        {R"({"smoothingBackendChoice": "remote"})",
         [](const G& g) {
             // The shadow run is on by default. A stored remote choice turns it off during the
             // load and sets the mark that records why.
             return !g.layer3.layer3ShadowEnabled && g.layer3.layer3ShadowAutoDisabledByRemote;
         },
         "remote forces shadow off"},
        {R"({"smoothingBackendChoice": "remote", "layer3ShadowEnabled": false})",
         [](const G& g) {
             // Here the shadow run was already off by the stored value, so there is nothing to
             // turn off and the mark must stay false.
             return !g.layer3.layer3ShadowEnabled && !g.layer3.layer3ShadowAutoDisabledByRemote;
         },
         "remote keeps stored mark"},
        {R"({"smoothingBackendChoice": "auto", "layer3ShadowAutoDisabledByRemote": true})",
         [](const G& g) {
             // A mark without a remote choice is stale. It is dropped, and the shadow run keeps
             // its default of on.
             return g.layer3.layer3ShadowEnabled && !g.layer3.layer3ShadowAutoDisabledByRemote;
         },
         "mark dropped"},
        {R"({"smoothingBackendChoice": "gemma"})",
         [](const G& g) {
             // The value loads as automatic, yet the mere presence of the key is enough to count
             // onboarding as done. The row after this one shows that an explicitly stored
             // onboarding flag takes precedence over that rule.
             return g.layer3.smoothingBackendChoice == SmoothingBackendChoice::automatic &&
                    g.layer3.hasCompletedLayer3Onboarding;
         },
         "any choice = onboarded"},
        {R"({"hasCompletedLayer3Onboarding": false, "smoothingBackendChoice": "off"})",
         [](const G& g) { return !g.layer3.hasCompletedLayer3Onboarding; }, "stored onboarding wins"},
        {R"({"qwen3PromptStyleOverride": "minimal", "remotePromptStyleOverride": "fancy"})",
         [](const G& g) {
             // One accepted and one unknown name: "minimal" is kept, "fancy" becomes structured.
             return g.layer3.qwen3PromptStyleOverride == SmoothingPromptStyle::minimal &&
                    g.layer3.remotePromptStyleOverride == SmoothingPromptStyle::structured;
         },
         "overrides"},
        {R"({"voiceCommandsEnabled.v1": false, "referenceDataEnabled": false})",
         [](const G& g) { return !g.layer2.voiceCommandsEnabled && !g.layer2.referenceDataEnabled; },
         "layer2"},
        {R"({"liveStreaming.pillEnabled": true})",
         [](const G& g) { return g.liveStreaming.pillEnabled && !g.liveStreaming.egressEnabled; }, "live"},
        {R"({"fileLoggingEnabled": false})", [](const G& g) { return !g.logging.fileLoggingEnabled; },
         "file logging"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory per row, because a load may write the two egress mode keys and those
        // must not leak into the next row's file.
        test::TempDir dir;
        JSONFileUserDefaults defaults(dir.write(QStringLiteral("defaults.json"), c.defaults));
        // The settings object is a temporary that lives until the whole expression is evaluated,
        // so the groups are still valid while `check` reads them.
        EXPECT_TRUE(c.check(AppSettings::loadOrSeed(defaults)->groups()));
    }
}

// Repairs made while loading stay in memory. The file keeps what was stored until a setter changes
// that field.
TEST_F(SettingsFixture, ClampedValuesAreNotWrittenBack) {
    // The access mode is included on purpose: without it the load would migrate the egress keys
    // and journal two writes, and the empty-journal check would fail for an unrelated reason.
    seed(
        R"({"fileLogRetentionDays": 5, "layer3MinTokens": 250, "egressApi.port": 80, "egressApi.accessMode": "loopback"})");
    RecordingDefaults defaults(defaultsPath);
    load(defaults);
    EXPECT_TRUE(defaults.writes.isEmpty());
    // The settings object reports 3 days for this value, but the stored number is still 5.
    EXPECT_EQ(defaults.integerValue(QStringLiteral("fileLogRetentionDays")), 5);
}

// Migration from the older bindScope and tlsEnabled keys is triggered by the absence of
// egressApi.accessMode. Once that key is present nothing is written, whatever its value.
TEST_F(SettingsFixture, EgressLegacyMigration) {
    struct Case {
        const char* defaults;
        EgressAccessMode mode;
        // Expected journal of the load, in order. Empty means that the stored access mode
        // suppressed the migration.
        QStringList writes;
        // What the first call to consume the notice returns. True only for the row that has
        // tlsEnabled but no access mode.
        bool pending;
    };
    const QStringList both{QStringLiteral("egressApi.accessMode"), QStringLiteral("egressApi.authMode")};
    // In the second row "wan" is not a known mode, so the old lan scope still decides the result;
    // but because the key exists, the repaired mode is not written back. In the last row the
    // existing access mode also suppresses the TLS notice.
    const Case cases[] = {
        {R"({"egressApi.bindScope": "lan"})", EgressAccessMode::lanPlaintext, both, false},
        {R"({"egressApi.bindScope": "lan", "egressApi.accessMode": "wan"})",
         EgressAccessMode::lanPlaintext,
         {},
         false},
        {R"({"egressApi.accessMode": "tailnet"})", EgressAccessMode::tailnet, {}, false},
        {R"({"egressApi.tlsEnabled": true})", EgressAccessMode::loopback,
         both + QStringList{QStringLiteral("egressApi.tlsRemovalInfoPending")}, true},
        {R"({"egressApi.tlsEnabled": true, "egressApi.accessMode": "loopback"})",
         EgressAccessMode::loopback,
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defaults);
        test::TempDir dir;
        RecordingDefaults defaults(dir.write(QStringLiteral("defaults.json"), c.defaults));
        const auto settings = load(defaults);
        EXPECT_EQ(settings->egressApi().accessMode, c.mode);
        // Compared before the notice is consumed, since consuming removes a key and would add to
        // the journal.
        EXPECT_EQ(defaults.writes, c.writes);
        // The notice is one-shot: the first call reports it and removes the key, so the second
        // call must return false even for the row that had it pending.
        EXPECT_EQ(settings->consumeEgressTLSRemovalInfoPending(), c.pending);
        EXPECT_FALSE(settings->consumeEgressTLSRemovalInfoPending());
        EXPECT_FALSE(defaults.contains(QStringLiteral("egressApi.tlsRemovalInfoPending")));
        // Reads as an implication: if the row contained bindScope, the key must still be there
        // after the load. Migration leaves the old key in place.
        EXPECT_TRUE(defaults.contains(QStringLiteral("egressApi.bindScope")) ||
                    !QByteArray(c.defaults).contains("bindScope"));
    }
}

// Loading does not correct this combination; it keeps the stored values and leaves it to the
// predicate to report them.
TEST_F(SettingsFixture, UnauthenticatedLanIsLoadableButMarked) {
    seed(R"({"egressApi.accessMode": "lanPlaintext", "egressApi.authMode": "none"})");
    JSONFileUserDefaults defaults(defaultsPath);
    const auto settings = load(defaults);
    EXPECT_EQ(settings->egressApi().authMode, EgressAuthenticationMode::none);
    EXPECT_TRUE(settings->egressApi().isUnauthenticatedBeyondLoopback());
    // A copy in which only the access mode differs, showing that missing authentication counts
    // only together with a mode that reaches beyond loopback.
    EgressAPISettings loopbackOnly = settings->egressApi();
    loopbackOnly.accessMode = EgressAccessMode::loopback;
    EXPECT_FALSE(loopbackOnly.isUnauthenticatedBeyondLoopback());
}

// Three groups draw on sources besides the plain defaults keys: the speech backend and the remote
// smoothing model on their own files, and the hotkey on a JSON text held in the defaults.
TEST_F(SettingsFixture, SideFilesFeedTheirGroups) {
    home.root().write(QStringLiteral("data/Wortfunk/settings/stt-backend.json"),
                      R"({"schemaVersion":1,"config":{"mode":"appleSpeech","model":""}})");
    home.root().write(QStringLiteral("data/Wortfunk/settings/smoothing-remote.json"),
                      R"({"schemaVersion":1,"config":{"model":"gpt","endpoint":"https://llm.test"}})");
    // The value is JSON inside a JSON string, hence the escaped quotes. No hotkey file is written
    // here, so the chord has to come from this key.
    seed(R"({"hotkeyConfig": "{\"modifiers\":[\"rightCmd\"]}"})");
    JSONFileUserDefaults defaults(defaultsPath);
    const auto settings = load(defaults);
    // This system has no speech analyser: the stored choice reads as local.
    EXPECT_EQ(settings->stt().backend.mode, STTEngineMode::local);
    // The stored config names no local engine and gives whisperLargeV3. With no stored config at
    // all the engine is parakeetTdtV3, as the speech event test below shows.
    EXPECT_EQ(settings->stt().backend.localEngine, LocalSTTEngine::whisperLargeV3);
    EXPECT_EQ(settings->layer3().smoothingRemote.model, QStringLiteral("gpt"));
    // The stored chord has modifiers only, so the key part must come out as nullopt.
    EXPECT_EQ(settings->hotkey().config, (HotkeyConfig{{ModifierKey::rightCmd}, std::nullopt}));
}

// ---- persistence -------------------------------------------------------------------

struct Calls {
    // One entry per callback, in firing order. Some entries carry the payload so that a test can
    // check the value passed along as well as the call.
    QStringList names;
};

// The handlers hold `calls` by reference, so it has to stay alive while settings can still change.
// Nothing is attached for the audio or Layer-2 groups; changes there leave the list empty.
void record(AppSettings& s, Calls& calls) {
    AppSettings::Changes& c = s.changes();
    c.ui.hideDockIcon.connect([&](bool) { calls.names << QStringLiteral("hideDockIcon"); });
    c.ui.waveformPosition.connect(
        [&](WaveformPosition) { calls.names << QStringLiteral("waveformPosition"); });
    c.ui.waveformStyle.connect([&](WaveformStyle) { calls.names << QStringLiteral("waveformStyle"); });
    c.hotkey.config.connect([&](const HotkeyConfig&) { calls.names << QStringLiteral("hotkey"); });
    // Attached through the narrow accessor rather than the `changes()` tree that the other hotkey
    // handler uses.
    s.hotkeyModeChanged().connect([&](HotkeyMode) { calls.names << QStringLiteral("hotkeyMode"); });
    // The day count is part of the entry, which is how a test can see that 5 arrives as 5 and not
    // snapped to 3.
    c.logging.fileLogging.connect(
        [&](bool, int days) { calls.names << QStringLiteral("fileLogging %1").arg(days); });
    c.stt.backend.connect([&](const STTBackendConfig&) { calls.names << QStringLiteral("stt"); });
    c.layer3.smoothingBackendChoice.connect(
        [&](SmoothingBackendChoice choice) { calls.names << QStringLiteral("choice ") + rawValue(choice); });
    c.layer3.smoothingRemote.connect(
        [&](const SmoothingRemoteConfig&) { calls.names << QStringLiteral("remote"); });
    c.layer3.prioritizeSmoothingMemory.connect([&](bool) { calls.names << QStringLiteral("memory"); });
    c.egressApi.settings.connect([&](const EgressAPISettings&) { calls.names << QStringLiteral("egress"); });
    s.liveStreamingSwitchesChanged().connect([&] { calls.names << QStringLiteral("live"); });
}

QStringList settingsLines(const test::LogCapture& capture) {
    QStringList out;
    // Filters by the settings category, so lines logged by other parts do not disturb exact
    // comparisons.
    for (const auto& line : capture.lines(QStringLiteral("de.talvik.wort-funk.settings"))) {
        out << line.message;
    }
    return out;
}

// Flattens records to "logger|message". Level and meta are dropped, so tests that care about them
// read the records directly.
QStringList messages(const test::EventLog& log) {
    QStringList out;
    for (const QJsonObject& record : log.records()) {
        out << record.value(QStringLiteral("logger")).toString() + QLatin1Char('|') +
                   record.value(QStringLiteral("message")).toString();
    }
    return out;
}

// Members are initialised in declaration order: the home and path from the base, then `defaults`,
// then `settings`, which loads from it. Moving `settings` above `defaults` would load from an
// unconstructed store.
struct PersistFixture : SettingsFixture {
    RecordingDefaults defaults{defaultsPath};
    std::unique_ptr<AppSettings> settings = load(defaults);
    Calls calls;
    void SetUp() override {
        record(*settings, calls);
        // Loading with no file has just written the two egress mode keys; clearing them makes the
        // journal start with the test's own changes.
        defaults.writes.clear();
    }
};

// Assigning an unchanged group must not write, log or notify. Logging is the exception: its
// callback fires on every assignment, here with the default of 7 days.
TEST_F(PersistFixture, EqualAssignmentsDoNothingButLoggingCallback) {
    test::LogCapture lines;
    test::EventLog log;
    settings->setUi(settings->ui());
    settings->setHotkey(settings->hotkey());
    settings->setAudioInject(settings->audioInject());
    settings->setStt(settings->stt());
    settings->setLayer3(settings->layer3());
    settings->setLayer2(settings->layer2());
    settings->setEgressApi(settings->egressApi());
    settings->setLiveStreaming(settings->liveStreaming());
    settings->setLogging(settings->logging());
    EXPECT_TRUE(defaults.writes.isEmpty());
    EXPECT_TRUE(settingsLines(lines).isEmpty());
    EXPECT_TRUE(log.records().empty());
    EXPECT_EQ(calls.names, QStringList{QStringLiteral("fileLogging 7")});
}

TEST_F(PersistFixture, RetentionIsWrittenUnsnappedAndSnappedNextLoad) {
    test::LogCapture lines;
    test::EventLog log;
    LoggingSettings logging = settings->logging();
    // 5 is not one of the allowed retention values, so it separates what a setter stores from what
    // a load makes of it.
    logging.fileLogRetentionDays = 5;
    settings->setLogging(logging);
    EXPECT_EQ(defaults.writes, QStringList{QStringLiteral("fileLogRetentionDays")});
    EXPECT_EQ(settingsLines(lines), QStringList{QStringLiteral("fileLogRetentionDays=5")});
    EXPECT_EQ(messages(log), QStringList{QStringLiteral("settings|fileLogRetentionDays=5")});
    EXPECT_EQ(calls.names, QStringList{QStringLiteral("fileLogging 5")});
    // A second store on the same path sees only what has reached the disk. The result 3 comes from
    // snapping the stored 5; had the write been lost, the default 7 would appear.
    JSONFileUserDefaults reread(defaultsPath);
    EXPECT_EQ(AppSettings::loadOrSeed(reread)->logging().fileLogRetentionDays, 3);
}

TEST_F(PersistFixture, DeviceToSystemDefaultRemovesKey) {
    AudioInjectSettings audio = settings->audioInject();
    audio.inputDeviceUID = QStringLiteral("usb-mic");
    settings->setAudioInject(audio);
    // The captures start after the first assignment, so they see only the reset. The journal was
    // not cleared and therefore shows both steps.
    test::LogCapture lines;
    test::EventLog log;
    // System default is represented by an absent key rather than an empty string, so resetting the
    // optional must remove the stored value.
    audio.inputDeviceUID.reset();
    settings->setAudioInject(audio);
    EXPECT_EQ(defaults.writes,
              (QStringList{QStringLiteral("inputDeviceUID"), QStringLiteral("-inputDeviceUID")}));
    EXPECT_FALSE(defaults.contains(QStringLiteral("inputDeviceUID")));
    EXPECT_EQ(settingsLines(lines), QStringList{QStringLiteral("inputDeviceUID=<system-default>")});
    EXPECT_EQ(messages(log), QStringList{QStringLiteral("settings|inputDeviceUID=<system-default>")});
    EXPECT_TRUE(calls.names.isEmpty());
}

TEST_F(PersistFixture, RemoteChoiceTurnsShadowOffThroughTheGuard) {
    // Counts signals for the whole group; the single emission expected below covers three changed
    // fields.
    QSignalSpy observed(settings.get(), &AppSettings::layer3Changed);
    test::LogCapture lines;
    test::EventLog log;
    Layer3Settings layer3 = settings->layer3();
    // The caller changes only the choice. The setter itself applies the cost guard, which turns
    // the default shadow run off and sets the mark.
    layer3.smoothingBackendChoice = SmoothingBackendChoice::remote;
    settings->setLayer3(layer3);
    EXPECT_FALSE(settings->layer3().layer3ShadowEnabled);
    EXPECT_TRUE(settings->layer3().layer3ShadowAutoDisabledByRemote);
    // The choice is written first, then the two fields the guard derived from it.
    EXPECT_EQ(defaults.writes,
              (QStringList{QStringLiteral("smoothingBackendChoice"), QStringLiteral("layer3ShadowEnabled"),
                           QStringLiteral("layer3ShadowAutoDisabledByRemote")}));
    EXPECT_EQ(settingsLines(lines), (QStringList{QStringLiteral("smoothingBackendChoice=remote"),
                                                 QStringLiteral("layer3ShadowEnabled=false"),
                                                 QStringLiteral("layer3ShadowAutoDisabledByRemote=true")}));
    // The guard's side effects appear as log lines but not as event records; only the choice the
    // caller made becomes an event.
    EXPECT_EQ(messages(log), QStringList{QStringLiteral("settings|smoothingBackendChoice=remote")});
    EXPECT_EQ(calls.names, QStringList{QStringLiteral("choice remote")});
    EXPECT_EQ(observed.count(), 1);

    // Leaving remote clears the mark; the shadow run stays off.
    calls.names.clear();
    // Has to be read again: the older local copy still holds the shadow run as on and the mark as
    // false, and assigning it would undo what the guard did.
    layer3 = settings->layer3();
    layer3.smoothingBackendChoice = SmoothingBackendChoice::appleFM;
    settings->setLayer3(layer3);
    EXPECT_FALSE(settings->layer3().layer3ShadowEnabled);
    EXPECT_FALSE(settings->layer3().layer3ShadowAutoDisabledByRemote);
    EXPECT_EQ(calls.names, QStringList{QStringLiteral("choice appleFM")});
}

TEST_F(PersistFixture, RemoteModelGoesToItsFileWithEndpointLabel) {
    test::EventLog log;
    Layer3Settings layer3 = settings->layer3();
    // The URL carries user info, a port, a path and a query so that the two outputs can be told
    // apart: the event gets only scheme, host and port, while the file keeps the complete URL.
    layer3.smoothingRemote = {QUrl(QStringLiteral("https://user:pw@llm.test:8443/v1?key=secret")),
                              QStringLiteral("m1")};
    settings->setLayer3(layer3);
    EXPECT_TRUE(defaults.writes.isEmpty());
    EXPECT_EQ(calls.names, QStringList{QStringLiteral("remote")});
    const auto records = log.records();
    // An ASSERT rather than an EXPECT, because the next lines index into the records and must not
    // run on an empty list.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].value(QStringLiteral("message")).toString(),
              QStringLiteral("smoothingRemote model=m1"));
    EXPECT_EQ(
        records[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("endpoint")).toString(),
        QStringLiteral("https://llm.test:8443"));
    // Read through a separate store object, so the comparison is against the file and not against
    // memory.
    EXPECT_EQ(SmoothingRemoteStore(SmoothingRemoteStore::defaultFile()).load(), layer3.smoothingRemote);
}

TEST_F(PersistFixture, ToneSwitchWritesBothKeysOneLine) {
    test::LogCapture lines;
    Layer3Settings layer3 = settings->layer3();
    // Tone starts as original, so switching it on restores the remembered value, which is formal
    // at this point.
    layer3.setToneEnabled(true);
    settings->setLayer3(layer3);
    EXPECT_EQ(settings->layer3().toneStyle, ToneStyle::formal);
    layer3 = settings->layer3();
    // A direct assignment changes the style but not the remembered one, which stays formal until
    // tone is switched off.
    layer3.toneStyle = ToneStyle::casual;
    settings->setLayer3(layer3);
    defaults.writes.clear();
    lines.clear();
    layer3 = settings->layer3();
    // Switching off stores casual as the remembered tone and then sets original. Both keys differ
    // from the stored group and are written, but only the style itself gets a log line.
    layer3.setToneEnabled(false);
    settings->setLayer3(layer3);
    EXPECT_EQ(defaults.writes,
              (QStringList{QStringLiteral("toneStyle"), QStringLiteral("lastEnabledToneStyle")}));
    EXPECT_EQ(settingsLines(lines), QStringList{QStringLiteral("toneStyle=original")});
    EXPECT_TRUE(calls.names.isEmpty());
}

// Two fields change in one assignment: one event per field, port before authMode, but a single
// callback carrying the finished group.
TEST_F(PersistFixture, EgressChangesAreEventsInOrderThenOneCallback) {
    test::EventLog log;
    EgressAPISettings egress = settings->egressApi();
    egress.port = 9001;
    egress.authMode = EgressAuthenticationMode::none;
    settings->setEgressApi(egress);
    const auto records = log.withEvent(QStringLiteral("settings.change"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].value(QStringLiteral("logger")).toString(), QStringLiteral("egress-api"));
    EXPECT_EQ(records[0].value(QStringLiteral("message")).toString(),
              QStringLiteral("egressApi.port changed"));
    // The new value is recorded as text, even for a number.
    EXPECT_EQ(records[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("value")).toString(),
              QStringLiteral("9001"));
    EXPECT_EQ(records[1].value(QStringLiteral("message")).toString(),
              QStringLiteral("egressApi.authMode changed"));
    EXPECT_EQ(records[1].value(QStringLiteral("level")).toString(), QStringLiteral("notice"));
    EXPECT_EQ(calls.names, QStringList{QStringLiteral("egress")});
}

// Unlike the egress group, the backend is reported as one event however many of its fields
// changed.
TEST_F(PersistFixture, STTChangeIsOneEventWithModelAndEndpointLabel) {
    struct Case {
        QString model;
        QString logged;
    };
    // A model made only of blanks is logged as unset. Otherwise the text is logged as it stands,
    // including the leading space in the second row.
    const Case cases[] = {{QStringLiteral("  "), QStringLiteral("<unset>")},
                          {QStringLiteral(" whisper-1"), QStringLiteral(" whisper-1")}};
    for (const Case& c : cases) {
        // A fresh log per row keeps the count at one. The settings object is shared, so in the
        // second row only the model differs from the previous state.
        test::EventLog log;
        calls.names.clear();
        STTSettings stt = settings->stt();
        stt.backend.mode = STTEngineMode::remote;
        stt.backend.endpoint = QUrl(QStringLiteral("http://[::1]:9000/v1/audio"));
        stt.backend.model = c.model;
        settings->setStt(stt);
        const auto records = log.withEvent(QStringLiteral("settings.change"));
        ASSERT_EQ(records.size(), 1u);
        const QJsonObject meta = records[0].value(QStringLiteral("meta")).toObject();
        EXPECT_EQ(meta.value(QStringLiteral("model")).toString(), c.logged);
        EXPECT_EQ(meta.value(QStringLiteral("mode")).toString(), QStringLiteral("remote"));
        EXPECT_EQ(meta.value(QStringLiteral("localEngineKind")).toString(), QStringLiteral("parakeetTdtV3"));
        // The label keeps the brackets of the IPv6 host and the port, and drops the path.
        EXPECT_EQ(meta.value(QStringLiteral("endpoint")).toString(), QStringLiteral("http://[::1]:9000"));
        EXPECT_EQ(calls.names, QStringList{QStringLiteral("stt")});
    }
    // After the loop the file must hold the last assignment, including the untrimmed model.
    EXPECT_EQ(STTBackendStore(STTBackendStore::defaultFile()).load(), settings->stt().backend);
}

TEST_F(PersistFixture, HotkeyChordGoesToItsFileModeToDefaults) {
    test::EventLog log;
    HotkeySettings hotkey = settings->hotkey();
    hotkey.config = {{ModifierKey::leftCtrl}, 49};
    hotkey.mode = HotkeyMode::toggle;
    settings->setHotkey(hotkey);
    // The chord leaves no key in the defaults and, as the event check below shows, no event
    // record. Its callback still runs, ahead of the one for the mode.
    EXPECT_EQ(defaults.writes, QStringList{QStringLiteral("hotkeyMode")});
    EXPECT_EQ(calls.names, (QStringList{QStringLiteral("hotkey"), QStringLiteral("hotkeyMode")}));
    EXPECT_EQ(messages(log), QStringList{QStringLiteral("settings|hotkeyMode=toggle")});
    EXPECT_EQ(settings->hotkeyMode(), HotkeyMode::toggle);
}

TEST_F(PersistFixture, LiveStreamingOneCallbackForBothFields) {
    test::LogCapture lines;
    // The order is pill, then egress. Both fields are logged separately, but the shared callback
    // runs once.
    settings->setLiveStreaming({true, true});
    EXPECT_EQ(settingsLines(lines), (QStringList{QStringLiteral("livePillEnabled=true"),
                                                 QStringLiteral("liveEgressEnabled=true")}));
    EXPECT_EQ(calls.names, QStringList{QStringLiteral("live")});
    EXPECT_TRUE(settings->livePillEnabled());
}

// Guards the order inside the setter: the new group has to be stored before callbacks run. If the
// outer call stored its value afterwards, its copy with memory priority off would overwrite the
// nested change.
TEST_F(PersistFixture, NestedAssignmentInCallbackIsNotOverwritten) {
    // An observer that reacts to the choice by switching memory priority on.
    settings->changes().layer3.smoothingBackendChoice.connect([this](SmoothingBackendChoice) {
        // Starts from the current group, so the nested assignment leaves the choice as it is and
        // does not trigger this handler again.
        Layer3Settings inner = settings->layer3();
        inner.prioritizeSmoothingMemory = true;
        settings->setLayer3(inner);
    });
    Layer3Settings layer3 = settings->layer3();
    layer3.smoothingBackendChoice = SmoothingBackendChoice::off;
    settings->setLayer3(layer3);
    EXPECT_TRUE(settings->layer3().prioritizeSmoothingMemory);
    // Compares an optional, so a missing key fails the test just as a stored false would.
    EXPECT_EQ(defaults.boolValue(QStringLiteral("prioritizeSmoothingMemory")), true);
}

TEST_F(PersistFixture, TwoObserversOfOneChangeBothGetIt) {
    // The fixture's recorder already observes every change; two more observe
    // the hotkey mode, one of them through the dictation's narrow view.
    std::vector<HotkeyMode> first;
    std::vector<HotkeyMode> second;
    settings->changes().hotkey.mode.connect([&](HotkeyMode mode) { first.push_back(mode); });
    // A reference to the same object through its interface; the handler attached here must hear
    // changes made through the full settings type.
    HotkeyModeProviding& view = *settings;
    view.hotkeyModeChanged().connect([&](HotkeyMode mode) { second.push_back(mode); });
    // The chord is passed back unchanged, which is why the recorder sees only the mode and no
    // "hotkey" entry.
    settings->setHotkey({settings->hotkey().config, HotkeyMode::toggle});
    EXPECT_EQ(first, std::vector<HotkeyMode>{HotkeyMode::toggle});
    EXPECT_EQ(second, std::vector<HotkeyMode>{HotkeyMode::toggle});
    EXPECT_EQ(calls.names, QStringList{QStringLiteral("hotkeyMode")});

    // Two observers of the transcript API group, each its own handler.
    int egressA = 0;
    int egressB = 0;
    settings->changes().egressApi.settings.connect([&](const EgressAPISettings&) { ++egressA; });
    settings->changes().egressApi.settings.connect([&](const EgressAPISettings& now) {
        // Checks the payload inside the handler: the group passed along must already contain the
        // new port.
        EXPECT_EQ(now.port, 9200);
        ++egressB;
    });
    EgressAPISettings egress = settings->egressApi();
    egress.port = 9200;
    settings->setEgressApi(egress);
    EXPECT_EQ(egressA, 1);
    EXPECT_EQ(egressB, 1);
}

// Round trip over all groups. The numbers are chosen to survive the repairs at load time: 14 days
// is an allowed retention, 12 tokens lies within 0 to 100, and port 9100 is above 1024.
TEST_F(PersistFixture, FreshObjectReadsBackWhatAnotherWrote) {
    AppSettings::Groups changed = settings->groups();
    changed.ui = {true, WaveformPosition::top, WaveformStyle::classic};
    changed.hotkey = {{{ModifierKey::fn}, std::nullopt}, HotkeyMode::toggle};
    changed.audioInject = {0.02, true, true, QStringLiteral("mic-1")};
    changed.logging = {false, 14};
    changed.stt.backend = {STTEngineMode::remote, QUrl(QStringLiteral("https://stt.test")),
                           QStringLiteral("m"), LocalSTTEngine::whisperLargeV3};
    // A choice other than remote, so the cost guard alters nothing and the stored group can equal
    // the assigned one.
    changed.layer3.smoothingBackendChoice = SmoothingBackendChoice::llamaCppHighQuality;
    changed.layer3.smoothingRemote = {QUrl(QStringLiteral("https://llm.test")), QStringLiteral("x")};
    changed.layer3.emojiStrategy = EmojiStrategy::textual;
    // Left unwritten, a remembered style derives from the loaded one.
    changed.layer3.lastEnabledEmojiStrategy = EmojiStrategy::textual;
    changed.layer3.expertPromptStyleEnabled = true;
    changed.layer3.gemma4PromptStyleOverride = SmoothingPromptStyle::minimal;
    changed.layer3.layer3MinTokens = 12;
    // Must be true here: left at false it would count as unchanged and stay unwritten, and the
    // stored backend choice would then make it load as true.
    changed.layer3.hasCompletedLayer3Onboarding = true;
    changed.layer2 = {false, false};
    changed.egressApi = {true, 9100, EgressAccessMode::tailnet, EgressAuthenticationMode::bearerToken};
    changed.liveStreaming = {true, false};
    settings->setUi(changed.ui);
    settings->setHotkey(changed.hotkey);
    settings->setAudioInject(changed.audioInject);
    settings->setLogging(changed.logging);
    settings->setStt(changed.stt);
    settings->setLayer3(changed.layer3);
    settings->setLayer2(changed.layer2);
    settings->setEgressApi(changed.egressApi);
    settings->setLiveStreaming(changed.liveStreaming);
    EXPECT_EQ(settings->groups(), changed);

    JSONFileUserDefaults reread(defaultsPath);
    // Copied by value, because the settings object is a temporary that is gone after this
    // statement.
    const AppSettings::Groups loaded = AppSettings::loadOrSeed(reread)->groups();
    // Compared group by group, so that a failure points to the group that did not survive.
    EXPECT_EQ(loaded.ui, changed.ui);
    EXPECT_EQ(loaded.hotkey, changed.hotkey);
    EXPECT_EQ(loaded.audioInject, changed.audioInject);
    EXPECT_EQ(loaded.logging, changed.logging);
    EXPECT_EQ(loaded.stt, changed.stt);
    EXPECT_EQ(loaded.layer3, changed.layer3);
    EXPECT_EQ(loaded.layer2, changed.layer2);
    EXPECT_EQ(loaded.egressApi, changed.egressApi);
    EXPECT_EQ(loaded.liveStreaming, changed.liveStreaming);
}

// ---- Layer-3 rules -------------------------------------------------------------------

TEST(Layer3Settings, StyleSwitchesRememberTheLastValue) {
    Layer3Settings s;
    s.toneStyle = ToneStyle::casual;
    // Switching off must save casual before it resets the style; in the opposite order the
    // remembered tone would be original.
    s.setToneEnabled(false);
    EXPECT_EQ(s.lastEnabledToneStyle, ToneStyle::casual);
    EXPECT_EQ(s.toneStyle, ToneStyle::original);
    s.setToneEnabled(true);
    EXPECT_EQ(s.toneStyle, ToneStyle::casual);

    s.toneStyle = ToneStyle::original;
    // With nothing useful remembered, switching on restores original, so the tone remains off.
    s.lastEnabledToneStyle = ToneStyle::original;
    s.setToneEnabled(true);
    EXPECT_FALSE(s.toneEnabled());

    s.domainPreset = DomainPreset::general;
    // General already means off. Switching off again must not remember general in place of law.
    s.lastEnabledDomainPreset = DomainPreset::law;
    s.setDomainEnabled(false);
    EXPECT_EQ(s.lastEnabledDomainPreset, DomainPreset::law);

    s.emojiStrategy = EmojiStrategy::textual;
    // The strategy is already on and differs from the remembered one. Switching on again must
    // leave both alone rather than replace textual with unicode.
    s.lastEnabledEmojiStrategy = EmojiStrategy::unicode;
    s.setEmojiEnabled(true);
    EXPECT_EQ(s.emojiStrategy, EmojiStrategy::textual);
    EXPECT_EQ(s.lastEnabledEmojiStrategy, EmojiStrategy::unicode);
}

// Overrides count only while the expert flag is set. Before that the stored minimal override is
// ignored and this backend yields minimalWithLexicon; afterwards it yields minimal.
TEST(Layer3Settings, EffectivePromptStyle) {
    Layer3Settings s;
    s.qwen3PromptStyleOverride = SmoothingPromptStyle::minimal;
    s.remotePromptStyleOverride = SmoothingPromptStyle::structured;
    EXPECT_EQ(s.effectivePromptStyle(SmoothingBackendKind::llamaCppQwen34B()),
              SmoothingPromptStyle::minimalWithLexicon);
    EXPECT_EQ(s.effectivePromptStyle(SmoothingBackendKind::appleFM()), SmoothingPromptStyle::minimal);
    s.expertPromptStyleEnabled = true;
    EXPECT_EQ(s.effectivePromptStyle(SmoothingBackendKind::llamaCppQwen34B()), SmoothingPromptStyle::minimal);
    EXPECT_EQ(s.effectivePromptStyle(SmoothingBackendKind::remote(QStringLiteral("any"))),
              SmoothingPromptStyle::structured);
    // No override is set for this kind, so its own default applies even in expert mode.
    EXPECT_EQ(s.effectivePromptStyle(SmoothingBackendKind::llamaCppGemma4_26B_A4B()),
              SmoothingPromptStyle::structured);
    EXPECT_EQ(s.effectivePromptStyle(SmoothingBackendKind::appleFM()), SmoothingPromptStyle::minimal);
}

TEST(Layer3Settings, ShadowCostGuard) {
    using C = SmoothingBackendChoice;
    // `shadow` and `mark` are the state before the call, the `After` pair the state expected from
    // it.
    struct Case {
        C from, to;
        bool shadow, mark;
        bool shadowAfter, markAfter;
    };
    // Entering remote turns a running shadow off and sets the mark; if it was already off, the
    // mark stays false. Leaving remote clears the mark without turning the shadow back on, and
    // remote to remote keeps both values.
    const Case cases[] = {
        {C::off, C::remote, true, false, false, true},
        {C::remote, C::off, false, true, false, false},
        {C::remote, C::remote, false, true, false, true},
        {C::automatic, C::remote, false, false, false, false},
        {C::automatic, C::appleFM, true, false, true, false},
    };
    for (const Case& c : cases) {
        Layer3Settings s;
        s.layer3ShadowEnabled = c.shadow;
        s.layer3ShadowAutoDisabledByRemote = c.mark;
        // Both choices are passed in, so the guard works from the transition and the struct's own
        // choice can stay at its default here.
        s.applyShadowCostGuard(c.from, c.to);
        EXPECT_EQ(s.layer3ShadowEnabled, c.shadowAfter);
        EXPECT_EQ(s.layer3ShadowAutoDisabledByRemote, c.markAfter);
    }
}

} // namespace
} // namespace wf
