// The value types the settings groups hold and their side files:
// "hotkey-config.json", "stt-backend.json" and "smoothing-remote.json".
#include "Hotkey/HotkeyConfigStore.h"
#include "PostProcessing/Smoothing/SmoothingRemoteStore.h"
#include "Storage/JSONFileUserDefaults.h"
#include "Transcription/STTBackendStore.h"
#include "support/EventLog.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wf {
namespace {

// The value is true whatever happens; the constant exists for the side effect of its initialiser.
// A temporary EventLog is built and dropped during static initialisation, and since the first
// reader turns the file log on, logging is already running when the first test body starts.
const bool kLogReady = [] {
    test::EventLog prime;
    return true;
}();

// Parses with exceptions switched off (the last argument), so empty or broken bytes give a
// discarded value. Compared with a parsed object it is simply unequal and the expectation fails;
// indexing it with a key, as some tests do, would still throw.
nlohmann::json readJSON(const QString& path) {
    const QByteArray bytes = test::TempDir::read(path);
    return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
}

// Hidden files are listed too, so a dot-named temporary left behind by a writer makes the exact
// comparisons below fail. Subfolders are not listed, and sorting by name keeps the expected lists
// stable.
QStringList folderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Keeps only records whose "logger" field is "migration", in the order the log returns them. Tests
// can therefore compare the whole list, which also proves that no second migration message was
// written, without being disturbed by records of other loggers.
QStringList migrationMessages(const test::EventLog& log) {
    QStringList messages;
    for (const QJsonObject& record : log.records()) {
        if (record.value(QStringLiteral("logger")).toString() == QStringLiteral("migration")) {
            messages << record.value(QStringLiteral("message")).toString();
        }
    }
    return messages;
}

// ---- the chord model ----------------------------------------------------------

TEST(HotkeyConfig, KeyFactsAndKeycodeLookup) {
    EXPECT_EQ(modifierKeyFromKeycode(61), ModifierKey::rightOption);
    EXPECT_EQ(modifierKeyFromKeycode(57), ModifierKey::capsLock);
    // 49 is the keycode the chords below use as their ordinary key. It belongs to no modifier, so
    // the lookup has to answer with nullopt instead of some default key.
    EXPECT_EQ(modifierKeyFromKeycode(49), std::nullopt);
    EXPECT_EQ(cgEventBit(ModifierKey::rightCtrl), 0x2000u);
    EXPECT_EQ(label(ModifierKey::rightOption), QStringLiteral("rechte Alt"));
    EXPECT_EQ(sideHint(ModifierKey::fn), std::nullopt);
    // Round trip over the whole key table: a key added to kAllModifierKeys but missing from either
    // direction of the name mapping fails here. The lookup after the loop shows that names are
    // case-sensitive.
    for (ModifierKey key : kAllModifierKeys) {
        EXPECT_EQ(modifierKeyFromRaw(rawValue(key)), key);
    }
    EXPECT_EQ(modifierKeyFromRaw(QStringLiteral("RightOption")), std::nullopt);

    // The modifiers are given as rightCmd, fn, leftShift, capsLock and must come back as fn,
    // leftShift, rightCmd, capsLock. The order is thus fixed by the keys themselves and not by how
    // the chord was put together.
    const HotkeyConfig chord{
        {ModifierKey::rightCmd, ModifierKey::fn, ModifierKey::leftShift, ModifierKey::capsLock},
        std::nullopt};
    EXPECT_EQ(chord.sortedModifiers(),
              (std::vector<ModifierKey>{ModifierKey::fn, ModifierKey::leftShift, ModifierKey::rightCmd,
                                        ModifierKey::capsLock}));
    EXPECT_EQ(displayName(HotkeyMode::toggle), QStringLiteral("Feststellen (Start/Stop)"));
}

TEST(HotkeyConfig, JSONShape) {
    // A chord without a keycode leaves the member out when written; it does not write null.
    // Reading is more tolerant: the next check accepts an explicit null as the same thing.
    EXPECT_EQ(HotkeyConfig::defaultConfig().toJSON(),
              nlohmann::json::parse(R"({"modifiers":["rightOption"]})"));
    EXPECT_EQ(HotkeyConfig::fromJSON(nlohmann::json::parse(R"({"modifiers":["leftCtrl"],"keycode":null})")),
              (HotkeyConfig{{ModifierKey::leftCtrl}, std::nullopt}));
    // One unknown name rejects the whole chord. Dropping "hyper" and keeping leftCtrl would give
    // the user a different hotkey from the one stored.
    EXPECT_EQ(HotkeyConfig::fromJSON(nlohmann::json::parse(R"({"modifiers":["leftCtrl","hyper"]})")),
              std::nullopt);
    // "modifiers" is required even when a keycode is present, and a keycode must be a JSON number:
    // the string "49" is refused, not converted.
    EXPECT_EQ(HotkeyConfig::fromJSON(nlohmann::json::parse(R"({"keycode":49})")), std::nullopt);
    EXPECT_EQ(HotkeyConfig::fromJSON(nlohmann::json::parse(R"({"modifiers":["leftCtrl"],"keycode":"49"})")),
              std::nullopt);
}

TEST(HotkeyPressState, Matches) {
    const HotkeyConfig rightOption{{ModifierKey::rightOption}, std::nullopt};
    const HotkeyConfig ctrlSpace{{ModifierKey::leftCtrl}, 49};
    const HotkeyConfig keyOnly{{}, 49};
    struct Case {
        HotkeyPressState held;
        HotkeyConfig config;
        bool matches;
    };
    // Row by row: a chord without a keycode ignores the held one (0 here); an extra modifier such
    // as capsLock spoils the match, so the sets must be equal; left and right keys differ; a chord
    // with a keycode needs that key as well as its modifiers; and a chord without modifiers does
    // not match even when its own key, 49, is held.
    const std::vector<Case> cases{
        {{{ModifierKey::rightOption}, 0}, rightOption, true},
        {{{ModifierKey::rightOption, ModifierKey::capsLock}, std::nullopt}, rightOption, false},
        {{{ModifierKey::leftOption}, std::nullopt}, rightOption, false},
        {{{ModifierKey::leftCtrl}, 49}, ctrlSpace, true},
        {{{ModifierKey::leftCtrl}, std::nullopt}, ctrlSpace, false},
        {HotkeyPressState{ModifierSet(), 49}, keyOnly, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.held.matches(c.config), c.matches);
    }
    EXPECT_FALSE(keyOnly.isValid());
}

TEST(HotkeyLiveState, NotifiesOnlyOnChange) {
    HotkeyLiveState live;
    QSignalSpy spy(&live, &HotkeyLiveState::stateChanged);
    // A new object already holds the empty state, so setting it again is no change and emits
    // nothing. Of the two identical fn states that follow, only the first emits, which leaves the
    // count at 1.
    live.setState({});
    EXPECT_EQ(spy.count(), 0);
    live.setState({{ModifierKey::fn}, std::nullopt});
    live.setState({{ModifierKey::fn}, std::nullopt});
    EXPECT_EQ(spy.count(), 1);
}

// ---- hotkey-config.json -------------------------------------------------------

struct HotkeyStoreFixture : ::testing::Test {
    // Declaration order matters: path, defaults and store are all initialised from this folder,
    // and members are destroyed in reverse, so the folder outlives everything that points into it.
    test::TempDir dir;
    QString path = dir.file(QStringLiteral("settings/hotkey-config.json"));
    // Lies beside the "settings" folder and not inside it, so exact listings of "settings" show
    // only what the hotkey store put there.
    JSONFileUserDefaults defaults{dir.file(QStringLiteral("defaults.json"))};
    HotkeyConfigStore store{path, defaults};
    test::EventLog log;
};

TEST_F(HotkeyStoreFixture, FreshInstallWritesDefaultChord) {
    // load() also writes here: with neither a file nor a legacy key it stores the default chord
    // under schemaVersion 1. The speech-to-text store below behaves differently and leaves a
    // missing file missing.
    EXPECT_EQ(store.load(), HotkeyConfig::defaultConfig());
    EXPECT_EQ(readJSON(path),
              nlohmann::json::parse(R"({"schemaVersion":1,"config":{"modifiers":["rightOption"]}})"));
}

TEST_F(HotkeyStoreFixture, MigratesLegacyUserDefaultsChordOnce) {
    // The legacy chord is JSON text held in a string value, not a nested object, so the store has
    // to parse it a second time.
    defaults.setString(QStringLiteral("hotkeyConfig"),
                       QStringLiteral(R"({"modifiers":["leftCmd"],"keycode":49})"));
    const HotkeyConfig legacy{{ModifierKey::leftCmd}, 49};
    EXPECT_EQ(store.load(), legacy);
    EXPECT_EQ(HotkeyConfig::fromJSON(readJSON(path)["config"]), legacy);
    // Migration leaves the legacy key in place. What stops a second migration is the new file,
    // which is why the key can be changed to fn below without any effect on the next load.
    EXPECT_TRUE(defaults.contains(QStringLiteral("hotkeyConfig")));
    EXPECT_EQ(migrationMessages(log),
              QStringList{QStringLiteral("hotkey config migrated from UserDefaults to hotkey-config.json")});
    // The file now wins; the legacy key is not read again.
    defaults.setString(QStringLiteral("hotkeyConfig"), QStringLiteral(R"({"modifiers":["fn"]})"));
    EXPECT_EQ(store.load(), legacy);
}

TEST_F(HotkeyStoreFixture, OtherVersionIsBackedUpAndIgnoresLegacyKey) {
    dir.write(QStringLiteral("settings/hotkey-config.json"),
              R"({"schemaVersion":2,"config":{"modifiers":["leftCmd"]}})");
    defaults.setString(QStringLiteral("hotkeyConfig"), QStringLiteral(R"({"modifiers":["fn"]})"));
    test::LogCapture lines;
    // A readable file of another version ends in the default chord and not in the legacy fn,
    // unlike the unparsable file in the next test. Otherwise an old chord could come back after a
    // newer one had been stored.
    EXPECT_EQ(store.load(), HotkeyConfig::defaultConfig());
    // The backup suffix carries the version that was found, 2 giving ".bak-v2". Both names are
    // present because the load also writes a fresh file holding the default.
    EXPECT_EQ(
        folderEntries(dir.file(QStringLiteral("settings"))),
        (QStringList{QStringLiteral("hotkey-config.json"), QStringLiteral("hotkey-config.json.bak-v2")}));
    EXPECT_EQ(
        migrationMessages(log),
        QStringList{QStringLiteral("hotkey-config.json schemaVersion 2 mismatch, expected 1 — backed up")});
    EXPECT_EQ(lines.lines(QStringLiteral("de.talvik.wort-funk.migration")).size(), 1u);
}

TEST_F(HotkeyStoreFixture, UnreadableFileIsBackedUpThenLegacyIsTried) {
    // Cut off inside the "config" key. The text still shows version 1, but nothing can be parsed
    // from it, so the backup is numbered 0.
    dir.write(QStringLiteral("settings/hotkey-config.json"), R"({"schemaVersion":1,"con)");
    defaults.setString(QStringLiteral("hotkeyConfig"), QStringLiteral(R"({"modifiers":["fn"]})"));
    EXPECT_EQ(store.load(), (HotkeyConfig{{ModifierKey::fn}, std::nullopt}));
    EXPECT_TRUE(QFile::exists(path + QStringLiteral(".bak-v0")));
    EXPECT_EQ(
        migrationMessages(log),
        (QStringList{QStringLiteral("hotkey-config.json unreadable — backed up as .bak-v0"),
                     QStringLiteral("hotkey config migrated from UserDefaults to hotkey-config.json")}));
}

TEST_F(HotkeyStoreFixture, VersionOneLoadsAsStored) {
    // An extra key is ignored.
    dir.write(QStringLiteral("settings/hotkey-config.json"),
              R"({"extra":true,"config":{"modifiers":["leftCtrl"],"keycode":49},"schemaVersion":1})");
    const HotkeyConfig ctrlSpace{{ModifierKey::leftCtrl}, 49};
    EXPECT_EQ(store.load(), ctrlSpace);
    // An ordinary save replaces the file without making a backup; the listing at the end must hold
    // a single name.
    store.save(HotkeyConfig{{ModifierKey::fn}, std::nullopt});
    EXPECT_EQ(store.load(), (HotkeyConfig{{ModifierKey::fn}, std::nullopt}));
    EXPECT_EQ(folderEntries(dir.file(QStringLiteral("settings"))),
              QStringList{QStringLiteral("hotkey-config.json")});
}

TEST_F(HotkeyStoreFixture, ChordWithoutModifiersIsUnusableAndBackedUp) {
    // No key could ever press this chord: the file is kept aside, the default
    // chord is used and the reason is logged; an empty legacy chord is no way out.
    dir.write(QStringLiteral("settings/hotkey-config.json"),
              R"({"config":{"modifiers":[]},"schemaVersion":1})");
    defaults.setString(QStringLiteral("hotkeyConfig"), QStringLiteral(R"({"modifiers":[]})"));
    EXPECT_EQ(store.load(), HotkeyConfig::defaultConfig());
    // The backup must be the original byte for byte. It is numbered 0 although the file says
    // version 1, because the number here marks unusable content and not the schema.
    EXPECT_EQ(test::TempDir::read(path + QStringLiteral(".bak-v0")),
              QByteArray(R"({"config":{"modifiers":[]},"schemaVersion":1})"));
    EXPECT_EQ(migrationMessages(log),
              QStringList{QStringLiteral(
                  "hotkey-config.json has no modifier keys — backed up as .bak-v0, default chord used")});
    EXPECT_EQ(store.load(), HotkeyConfig::defaultConfig());
}

// ---- stt-backend.json ---------------------------------------------------------

struct STTStoreFixture : ::testing::Test {
    test::TempDir dir;
    QString path = dir.file(QStringLiteral("settings/stt-backend.json"));
    STTBackendStore store{path};
    test::EventLog log;
};

TEST_F(STTStoreFixture, MissingFileGivesDefaultAndWritesNothing) {
    EXPECT_EQ(store.load(),
              (STTBackendConfig{STTEngineMode::local, std::nullopt, {}, LocalSTTEngine::parakeetTdtV3}));
    // A missing file is a normal state for this store: load() returns the default without creating
    // the file or logging a record.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(STTStoreFixture, RoundTripsAndOmitsAbsentEndpoint) {
    // All four fields differ from the default configuration, so a field lost on the way to the
    // file or back cannot go unnoticed.
    const STTBackendConfig remote{STTEngineMode::remote, QUrl(QStringLiteral("https://stt.example.com/v1")),
                                  QStringLiteral("whisper-1"), LocalSTTEngine::whisperLargeV3};
    store.save(remote);
    EXPECT_EQ(store.load(), remote);
    store.save(STTBackendConfig{});
    EXPECT_FALSE(readJSON(path)["config"].contains("endpoint"));
    EXPECT_EQ(readJSON(path)["schemaVersion"], 2);
}

TEST_F(STTStoreFixture, VersionOneIsMigratedWithWhisper) {
    // The file names parakeetTdtV3, yet whisperLargeV3 is expected: for version 1 the migration
    // sets the engine itself and does not take over the stored value.
    dir.write(
        QStringLiteral("settings/stt-backend.json"),
        R"({"schemaVersion":1,"config":{"mode":"remote","endpoint":"https://x.test","model":"m","localEngine":"parakeetTdtV3"}})");
    const STTBackendConfig expected{STTEngineMode::remote, QUrl(QStringLiteral("https://x.test")),
                                    QStringLiteral("m"), LocalSTTEngine::whisperLargeV3};
    EXPECT_EQ(store.load(), expected);
    EXPECT_EQ(readJSON(path)["schemaVersion"], 2);
    // The first load has rewritten the file as version 2, so this one takes the ordinary path. Two
    // loads must therefore leave exactly one migration message.
    EXPECT_EQ(store.load(), expected);
    EXPECT_EQ(migrationMessages(log), QStringList{QStringLiteral("stt-backend.json migrated v1 -> v2")});
}

TEST_F(STTStoreFixture, AStoredSpeechAnalyserIsReadAsTheLocalEngineWhereThereIsNone) {
    const QByteArray v2 =
        R"({"config":{"localEngine":"whisperLargeV3","mode":"appleSpeech","model":""},"schemaVersion":2})";
    const QByteArray v1 = R"({"schemaVersion":1,"config":{"mode":"appleSpeech","model":""}})";
    struct Case {
        const char* name;
        QByteArray content;
        bool analyserExists;
        STTEngineMode mode;
        std::size_t lines;
    };
    // Where no analyser exists, a stored appleSpeech loads as local and is reported once; where
    // one exists, it is kept without a report. whisperLargeV3 is right for every row, but for two
    // reasons: the v2 content stores it, while the v1 content gets it from the migration.
    const Case cases[] = {
        {"v2, none here", v2, false, STTEngineMode::local, 1},
        {"v1, none here", v1, false, STTEngineMode::local, 1},
        {"v2, there is one", v2, true, STTEngineMode::appleSpeech, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir caseDir;
        const QString file = caseDir.write(QStringLiteral("stt-backend.json"), c.content);
        test::EventLog caseLog;
        const STTBackendConfig loaded = STTBackendStore(file, c.analyserExists).load();
        EXPECT_EQ(loaded.mode, c.mode);
        EXPECT_EQ(loaded.localEngine, LocalSTTEngine::whisperLargeV3);
        EXPECT_EQ(caseLog.withEvent(QStringLiteral("settings.sttModeUnavailable")).size(), c.lines);
        // The file keeps what the user stored.
        EXPECT_EQ(readJSON(file)["config"]["mode"], "appleSpeech");
    }
    // This system's own answer: no speech analyser.
    test::TempDir own;
    EXPECT_EQ(STTBackendStore(own.write(QStringLiteral("stt-backend.json"), v2)).load().mode,
              STTEngineMode::local);
}

TEST_F(STTStoreFixture, RejectedFilesAreMovedAsideUnderTheirVersion) {
    struct Case {
        const char* content;
        const char* backup;
    };
    // The suffix is the version found in the file, even when only a field is wrong: a version 2
    // file without localEngine goes to ".bak-v2", an unknown mode in version 1 to ".bak-v1".
    // Without a numeric version it is 0, which covers empty bytes, plain text and the string "2".
    const Case cases[] = {
        {R"({"schemaVersion":2,"config":{"mode":"local","model":""}})", "stt-backend.json.bak-v2"},
        {R"({"schemaVersion":3,"config":{"mode":"local","model":"","localEngine":"parakeetTdtV3"}})",
         "stt-backend.json.bak-v3"},
        {R"({"schemaVersion":1,"config":{"mode":"cloud","model":""}})", "stt-backend.json.bak-v1"},
        {R"({"schemaVersion":2,"config":{"mode":"local","model":"","localEngine":"tiny"}})",
         "stt-backend.json.bak-v2"},
        {R"({"schemaVersion":2,"config":{"mode":"remote","endpoint":"not a url","model":"","localEngine":"parakeetTdtV3"}})",
         "stt-backend.json.bak-v2"},
        {"", "stt-backend.json.bak-v0"},
        {"plain text", "stt-backend.json.bak-v0"},
        {R"({"schemaVersion":"2"})", "stt-backend.json.bak-v0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        test::TempDir caseDir;
        const QString file = caseDir.write(QStringLiteral("stt-backend.json"), c.content);
        test::EventLog caseLog;
        EXPECT_EQ(STTBackendStore(file).load(), STTBackendConfig::defaultConfig());
        // Only the backup may be left: after a rejection this store returns the default but writes
        // no replacement file.
        EXPECT_EQ(folderEntries(caseDir.path()), QStringList{QString::fromLatin1(c.backup)});
        // Takes the part after "bak-v", so "stt-backend.json.bak-v3" gives "3", the number the
        // expected message has to name.
        const QString version = QString::fromLatin1(c.backup).section(QStringLiteral("bak-v"), 1);
        EXPECT_EQ(
            migrationMessages(caseLog),
            QStringList{
                QStringLiteral("stt-backend.json schemaVersion %1 unrecognised — backed up").arg(version)});
    }
}

TEST(LocalSTTEngineFacts, SpeedLabels) {
    EXPECT_EQ(approxSpeedLabel(LocalSTTEngine::whisperLargeV3), QStringLiteral("~15× Echtzeit"));
    EXPECT_EQ(approxSpeedLabel(LocalSTTEngine::parakeetTdtV3), QStringLiteral("~167× Echtzeit"));
}

// ---- smoothing-remote.json -----------------------------------------------------

TEST(SmoothingRemoteStore, LoadsAndRejects) {
    struct Case {
        const char* content; // nullptr: no file
        std::optional<QString> endpoint;
        const char* model;
        const char* backup; // nullptr: the file stays
    };
    // An absent and a null endpoint both mean none, but an empty string is an error and rejects
    // the file. "model" is required, so an empty config is set aside as version 1. The escaped
    // slashes must arrive as plain ones.
    const Case cases[] = {
        {nullptr, std::nullopt, "", nullptr},
        {R"({"schemaVersion":1,"config":{"model":"x"}})", std::nullopt, "x", nullptr},
        {R"({"schemaVersion":1,"config":{"model":"x","endpoint":null}})", std::nullopt, "x", nullptr},
        {R"({"schemaVersion":1,"config":{"model":"m","endpoint":"https:\/\/llm.test\/v1"}})",
         QStringLiteral("https://llm.test/v1"), "m", nullptr},
        {R"({"schemaVersion":2,"config":{"model":"x"}})", std::nullopt, "", "smoothing-remote.json.bak-v2"},
        {"not json", std::nullopt, "", "smoothing-remote.json.bak-v0"},
        {R"({"schemaVersion":1,"config":{}})", std::nullopt, "", "smoothing-remote.json.bak-v1"},
        {R"({"schemaVersion":1,"config":{"model":"x","endpoint":""}})", std::nullopt, "",
         "smoothing-remote.json.bak-v1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        test::TempDir dir;
        const QString file = dir.file(QStringLiteral("smoothing-remote.json"));
        if (c.content != nullptr) {
            dir.write(QStringLiteral("smoothing-remote.json"), c.content);
        }
        test::EventLog log;
        const SmoothingRemoteConfig loaded = SmoothingRemoteStore(file).load();
        // Both branches need the same type, hence the explicit optional. The parsed URL is
        // compared, so an absent endpoint and an empty URL stay distinct.
        EXPECT_EQ(loaded.endpoint, c.endpoint ? std::optional<QUrl>(QUrl(*c.endpoint)) : std::nullopt);
        EXPECT_EQ(loaded.model, QString::fromLatin1(c.model));
        if (c.backup != nullptr) {
            EXPECT_EQ(folderEntries(dir.path()), QStringList{QString::fromLatin1(c.backup)});
            EXPECT_EQ(migrationMessages(log).size(), 1);
        } else {
            EXPECT_TRUE(migrationMessages(log).isEmpty());
        }
    }
}

TEST(SmoothingRemoteStore, SavesIntoMissingFolderAndRoundTrips) {
    test::TempDir dir;
    const QString file = dir.file(QStringLiteral("a/b/smoothing-remote.json"));
    SmoothingRemoteStore store(file);
    store.save(SmoothingRemoteConfig::empty());
    // The empty configuration still writes "model" as an empty string, because a file without that
    // member would be rejected on the next load. The absent endpoint is left out.
    EXPECT_EQ(readJSON(file), nlohmann::json::parse(R"({"schemaVersion":1,"config":{"model":""}})"));
    EXPECT_EQ(store.load(), SmoothingRemoteConfig::empty());
    const SmoothingRemoteConfig config{QUrl(QStringLiteral("http://127.0.0.1:8080/v1")),
                                       QStringLiteral("qwen")};
    store.save(config);
    EXPECT_EQ(store.load(), config);
}

TEST(SmoothingRemoteStore, FailedSaveIsOnlyLogged) {
    test::TempDir dir;
    // A plain file occupies the name of the folder that save() needs, so the write fails whatever
    // the permissions are.
    dir.write(QStringLiteral("settings"), "a file where the folder should be");
    test::LogCapture lines;
    SmoothingRemoteStore(dir.file(QStringLiteral("settings/smoothing-remote.json")))
        .save({std::nullopt, QStringLiteral("m")});
    const auto settingsLines = lines.lines(QStringLiteral("de.talvik.wort-funk.settings"));
    ASSERT_EQ(settingsLines.size(), 1u);
    EXPECT_TRUE(settingsLines[0].message.startsWith(QStringLiteral("SmoothingRemoteStore.save failed: ")));
    // The failed save must not clear its own way: the file in place of the folder keeps its
    // content.
    EXPECT_EQ(test::TempDir::read(dir.file(QStringLiteral("settings"))),
              QByteArray("a file where the folder should be"));
}

} // namespace
} // namespace wf
