// The activation file, the store's operations and the start-up migration
// across several starts.
#include "Layer3/PromptModuleActivationStore.h"
#include "Layer3/PromptModuleCatalog.h"
#include "Layer3/PromptModuleRenderer.h"
#include "Layer3/QStringPrinting.h"
#include "Layer3/SmoothingPrompts.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace wf {
namespace {

// Rejected files are looked for under this name plus a suffix, and the log message begins with it.
const QString kName = QStringLiteral("prompt-module-activations.json");

// Sets every field of the state, including the optional dates, so a round trip that loses one
// shows up. It also holds an unknown module id, text outside ASCII, and one date with a fraction
// beside one without.
PromptModuleActivationState sampleState() {
    PromptModuleActivationState state;
    state.activations["remote"] = {{"style.tone", false}};
    state.activations["appleFM"] = {{"core.basis", true}, {"custom.unknown", true}};
    state.userExtensionValues = {{"output.format", QString::fromUtf8("Nur Text, bitte \u201eso\u201c.")}};
    state.perBackendUserExtensionValues = {{"remote", {{"core.basis", "x"}}}};
    state.catalogVersion = 1;
    // The dates stay JSON values instead of becoming doubles, which keeps the difference between
    // integers and floating point numbers: 700000000 is written back without ".0".
    state.lastActivatedAt =
        std::map<QString, nlohmann::json>{{"remote", 726123456.789}, {"appleFM", 700000000}};
    return state;
}

// Tells whether a file was rewritten. A save that replaces the file by a new one changes the
// inode, and one that writes in place changes the time, so both are compared.
struct FileStamp {
    ino_t inode = 0;
    timespec modified{};
    // timespec is a plain C struct without a comparison of its own, hence the comparison field by
    // field.
    bool operator==(const FileStamp& o) const {
        return inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileStamp stampOf(const QString& path) {
    struct stat info {};
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a failed
    // stat the zeroed struct is returned.
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    return {info.st_ino, info.st_mtim};
}

// Moves the file's modification time into the past, so a rewrite shows.
void makeOld(const QString& path) {
    // ReadWrite opens without truncating, so the content stays as it was and only the time moves.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-3), QFileDevice::FileModificationTime));
}

TEST(PromptModuleActivationFileTest, GoldenBytes) {
    test::TempDir dir;
    PromptModuleActivationStore store(dir.file("settings/" + kName));
    store.save();
    // Fixes the format of a default state: no white space, keys in alphabetical order, empty maps
    // written out, and lastActivatedAt left out entirely when it is not set.
    EXPECT_EQ(test::TempDir::read(store.filePath()),
              QByteArray(R"({"schemaVersion":1,"state":{"activations":{},"catalogVersion":0,)"
                         R"("perBackendUserExtensionValues":{},"userExtensionValues":{}}})"));

    store.setState(sampleState());
    store.save();
    EXPECT_EQ(test::TempDir::read(store.filePath()),
              QByteArray(R"({"schemaVersion":1,"state":{"activations":{"appleFM":{"core.basis":true,)"
                         R"("custom.unknown":true},"remote":{"style.tone":false}},"catalogVersion":1,)"
                         R"("lastActivatedAt":{"appleFM":700000000,"remote":726123456.789},)"
                         R"("perBackendUserExtensionValues":{"remote":{"core.basis":"x"}},)"
                         R"("userExtensionValues":{"output.format":"Nur Text, bitte )"
                         "\xe2\x80\x9e"
                         "so"
                         "\xe2\x80\x9c"
                         R"(."}}})"));
    // Reading the bytes back must give an equal state, unknown module id and number types
    // included.
    EXPECT_EQ(PromptModuleActivationStore::loadFromDisk(store.filePath()), sampleState());
}

TEST(PromptModuleActivationFileTest, ReaderAcceptsAnyLayoutAndKeepsWhatItDoesNotUse) {
    test::TempDir dir;
    // Differs from what save() writes in key order, white space and number notation, and adds a
    // field, a module id and a date key that the store has no use for.
    const QString path = dir.write(kName, R"({
        "state": {
            "userExtensionValues": {},
            "lastActivatedAt": {"llamaCppQwen34B": 700000000, "remote": 7.5e8, "x": 0.125},
            "catalogVersion": 1,
            "somethingNew": [1, 2],
            "perBackendUserExtensionValues": {},
            "activations": {"remote": {"core.basis": false, "gone.module": true}}
        },
        "schemaVersion": 1
    })");
    // The constructor already reads the file, so the state can be checked without a separate load.
    PromptModuleActivationStore store(path);
    EXPECT_EQ(store.state().activations.at("remote").at("gone.module"), true);
    // Unknown ids never reach a prompt, but survive the next save.
    const auto effective =
        store.effectiveActivations(SmoothingBackendKindKey::remote, PromptModuleCatalog::modules());
    // One entry for each catalog module and none for "gone.module". The file's value wins where
    // there is one, as for core.basis. core.quotes has no entry for this backend and falls back to
    // its default.
    EXPECT_EQ(effective.size(), 16u);
    EXPECT_FALSE(effective.contains("gone.module"));
    EXPECT_FALSE(effective.at("core.basis"));
    EXPECT_TRUE(effective.at("core.quotes"));
    store.save();
    const QByteArray saved = test::TempDir::read(path);
    // 700000000 was read as an integer and stays one, while 7.5e8 was read as floating point and
    // comes back as 750000000.0. The date under the unknown key "x" is kept too.
    EXPECT_TRUE(
        saved.contains(R"("lastActivatedAt":{"llamaCppQwen34B":700000000,"remote":750000000.0,"x":0.125})"))
        << saved.toStdString();
    EXPECT_TRUE(saved.contains(R"("gone.module":true)"));
    // Unlike an unknown module id, an unknown field of the state itself is lost with the next
    // save.
    EXPECT_FALSE(saved.contains("somethingNew"));

    const QString nullDates = dir.write("null.json", R"({"schemaVersion":1,"state":{"activations":{},
        "userExtensionValues":{},"perBackendUserExtensionValues":{},"catalogVersion":0,"lastActivatedAt":null}})");
    // An explicit null counts as "not set" and does not make the file invalid.
    EXPECT_EQ(PromptModuleActivationStore::loadFromDisk(nullDates).lastActivatedAt, std::nullopt);
}

TEST(PromptModuleActivationFileTest, RejectedFilesAreMovedAside) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* backupSuffix;
    };
    // A state that schema 1 accepts, so the cases using it can fail only because of the version
    // around it.
    const QByteArray validState =
        R"({"activations":{},"userExtensionValues":{},"perBackendUserExtensionValues":{},"catalogVersion":1})";
    // The suffix carries the version found in the file. Schema 2 gives .bak-v2, a file without a
    // usable number (broken JSON, or "1" as text) gives .bak-v0, and a file with version 1 but a
    // missing or badly typed state gives .bak-v1. One wrong value is enough to reject the whole
    // file; nothing is taken over in part.
    const std::vector<Case> cases{
        {"schema 2", R"({"schemaVersion":2,"state":)" + validState + "}", ".bak-v2"},
        {"invalid JSON", "{not json", ".bak-v0"},
        {"version as text", R"({"schemaVersion":"1","state":)" + validState + "}", ".bak-v0"},
        {"no state", R"({"schemaVersion":1})", ".bak-v1"},
        {"no catalogVersion",
         R"({"schemaVersion":1,"state":{"activations":{},"userExtensionValues":{},"perBackendUserExtensionValues":{}}})",
         ".bak-v1"},
        {"wrong type",
         R"({"schemaVersion":1,"state":{"activations":{"remote":{"core.basis":"no"}},"userExtensionValues":{},)"
         R"("perBackendUserExtensionValues":{},"catalogVersion":1}})",
         ".bak-v1"},
        {"dates as text",
         R"({"schemaVersion":1,"state":{"activations":{},"userExtensionValues":{},"perBackendUserExtensionValues":{},)"
         R"("catalogVersion":1,"lastActivatedAt":{"remote":"2024-01-01"}}})",
         ".bak-v1"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so no backup of an earlier case can satisfy the checks.
        test::TempDir dir;
        const QString path = dir.write(kName, c.bytes);
        test::LogCapture log;
        EXPECT_EQ(PromptModuleActivationStore::loadFromDisk(path), PromptModuleActivationState{}) << c.name;
        EXPECT_FALSE(QFile::exists(path)) << c.name;
        // The backup holds the original bytes unchanged, so nothing the user had stored is lost by
        // the fallback to defaults.
        EXPECT_EQ(test::TempDir::read(path + c.backupSuffix), c.bytes) << c.name;
        const auto lines = log.lines("de.talvik.wort-funk.migration");
        // Exactly one line per rejected file. It also has to hold before lines[0] is read.
        ASSERT_EQ(lines.size(), 1u) << c.name;
        // ".bak-v" has six characters, so ".bak-v2" leaves "2", the number the log message must
        // name.
        const QString version = QString::fromLatin1(c.backupSuffix).mid(6);
        EXPECT_EQ(lines[0].message, "prompt-module-activations.json schemaVersion " + version +
                                        QString::fromUtf8(" unrecognised \u2014 backed up"))
            << c.name;
    }

    // A folder by the file's name is no file to read: it is moved aside
    // whole and the defaults are used.
    test::TempDir dir;
    QDir(dir.path()).mkdir(kName);
    EXPECT_EQ(PromptModuleActivationStore::loadFromDisk(dir.file(kName)), PromptModuleActivationState{});
    EXPECT_FALSE(QFileInfo::exists(dir.file(kName)));
    // The folder gets -1 and not the 0 of a file whose bytes could be read but gave no version.
    EXPECT_TRUE(QFileInfo(dir.file(kName + ".bak-v-1")).isDir());
    EXPECT_FALSE(QFile::exists(dir.file(kName + ".bak-v0")));
}

TEST(PromptModuleActivationStoreTest, OperationsNotifyAndAutosave) {
    test::TempDir dir;
    PromptModuleActivationStore store(dir.file(kName));
    int notifications = 0;
    int saves = 0;
    // Without a context object the lambda runs directly in the emitting thread, so the counter is
    // up to date as soon as an operation returns.
    QObject::connect(&store, &PromptModuleActivationStore::stateChanged, [&] { ++notifications; });
    // The store calls this from within its own operations, and save() goes straight back into the
    // store, so the callback has to be able to re-enter it.
    store.setAutosave([&] {
        ++saves;
        store.save();
    });

    // Without overrides, the effective activations are simply the backend's defaults.
    EXPECT_EQ(store.effectiveActivations(SmoothingBackendKindKey::appleFM, PromptModuleCatalog::modules()),
              PromptModuleRenderer::defaultActivations(SmoothingBackendKindKey::appleFM,
                                                       PromptModuleCatalog::modules()));
    store.setActive(true, "core.basis", SmoothingBackendKindKey::appleFM);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(saves, 1);
    auto expected = PromptModuleRenderer::defaultActivations(SmoothingBackendKindKey::appleFM,
                                                             PromptModuleCatalog::modules());
    // One override changes one entry. All other modules must keep the default of this backend.
    expected["core.basis"] = true;
    EXPECT_EQ(store.effectiveActivations(SmoothingBackendKindKey::appleFM, PromptModuleCatalog::modules()),
              expected);

    // The same value again: an equal state, no notification, but a rewrite.
    QFile::remove(store.filePath());
    store.setActive(true, "core.basis", SmoothingBackendKindKey::appleFM);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(saves, 2);
    // The file was removed just before, so its presence proves that the repeated value was written
    // again and not merely counted.
    EXPECT_TRUE(QFile::exists(store.filePath()));

    // Stamping a new version is a change like any other: it notifies and saves once.
    store.stampCatalogVersion(1);
    EXPECT_EQ(store.state().catalogVersion, 1);
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(saves, 3);

    // The legacy switches touch only the llama and remote backends, in order.
    store.applyLegacyStyleToggles(false, true, false);
    // Tone and emoji were switched off and domain left on. A switch that is on writes no override,
    // so lexicon.glossary does not appear in the maps below.
    const auto state = store.state();
    // Holds only the override set earlier in this test.
    EXPECT_EQ(state.activations.at("appleFM"), (std::map<QString, bool>{{"core.basis", true}}));
    for (const char* key : {"llamaCppQwen34B", "llamaCppGemma4_26B_A4B", "remote"}) {
        EXPECT_EQ(state.activations.at(key),
                  (std::map<QString, bool>{{"style.emoji", false}, {"style.tone", false}}))
            << key;
    }
    // Three saves so far, plus one for each of the two switched off styles on each of three
    // backends: 3 + 2 * 3 = 9.
    EXPECT_EQ(saves, 9);
    EXPECT_EQ(PromptModuleActivationStore::loadFromDisk(store.filePath()), state);
}

TEST(PromptModuleActivationStoreTest, FailedSaveIsLoggedAndMemoryStays) {
    test::TempDir dir;
    // A regular file cannot serve as a folder, so saving below it fails whatever rights the test
    // runs with.
    dir.write("blocker", "a file where the folder should be");
    PromptModuleActivationStore store(dir.file("blocker/" + kName));
    test::LogCapture log;
    // No autosave is set here, so this changes memory only. The single log line expected below
    // comes from the explicit save().
    store.setActive(false, "style.tone", SmoothingBackendKindKey::remote);
    store.save();
    const auto lines = log.lines("de.talvik.wort-funk.settings");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].message.startsWith("PromptModuleActivationStore.save failed: "))
        << lines[0].message.toStdString();
    // A failed write does not roll back the change, so the running program goes on with the user's
    // choice.
    EXPECT_FALSE(store.state().activations.at("remote").at("style.tone"));
}

TEST(PromptModuleActivationStartupTest, MigrationAcrossStarts) {
    // One program start: the legacy switches it is given and what must be stored afterwards.
    struct Start {
        LegacyStyleToggles styles;
        // Expected overrides after this start, per llama/remote backend.
        std::map<QString, bool> overrides;
        // Also true for the first start, which creates the file.
        bool fileRewritten;
    };
    struct Case {
        const char* name;
        std::vector<Start> starts;
    };
    // All switches are on by default, so the two constants below name only those that are off.
    const LegacyStyleToggles allOn{};
    const LegacyStyleToggles toneOff{.toneEnabled = false};
    const LegacyStyleToggles allOff{.toneEnabled = false, .domainEnabled = false, .emojiEnabled = false};
    // Only the first start carries the switches over, and only those that are off: tone becomes
    // style.tone, domain lexicon.glossary and emoji style.emoji. It stamps catalog version 1 in
    // the same run. Later starts find that version and leave the file alone, whatever the switches
    // say by then.
    const std::vector<Case> cases{
        {"first start with tone off, later tone on",
         {{toneOff, {{"style.tone", false}}, true}, {allOn, {{"style.tone", false}}, false}}},
        // A later start never turns a style the user switched off since into
        // an override: switching it on again must still reach the prompts.
        {"first start with all on, later tone off",
         {{allOn, {}, true}, {toneOff, {}, false}, {allOn, {}, false}}},
        {"first start with all off",
         {{allOff, {{"lexicon.glossary", false}, {"style.emoji", false}, {"style.tone", false}}, true},
          {allOn, {{"lexicon.glossary", false}, {"style.emoji", false}, {"style.tone", false}}, false}}},
    };
    for (const Case& c : cases) {
        // All starts of a case share this folder, while each start opens a new store. What one
        // start knows of another can therefore come only from the file.
        test::TempDir dir;
        const QString path = dir.file("settings/" + kName);
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            const Start& start = c.starts[i];
            // Stays empty on the first start, when there is no file yet.
            std::optional<FileStamp> before;
            if (QFile::exists(path)) {
                // Has to come before the stamp is taken. The other way round, the moved time
                // itself would look like a rewrite.
                makeOld(path);
                before = stampOf(path);
            }
            auto store = PromptModuleActivationStore::openAtStartup(path, start.styles);
            const auto state = store->state();
            EXPECT_EQ(state.catalogVersion, 1) << c.name << " start " << i;
            // This backend never took part in the legacy switches, so it must not even get an
            // empty entry.
            EXPECT_FALSE(state.activations.contains("appleFM")) << c.name << " start " << i;
            for (const char* key : {"llamaCppQwen34B", "llamaCppGemma4_26B_A4B", "remote"}) {
                // find() instead of at(), because a backend without overrides may lack an entry. A
                // missing entry and an empty map both count as no overrides.
                const auto it = state.activations.find(key);
                const std::map<QString, bool> stored =
                    it == state.activations.end() ? std::map<QString, bool>{} : it->second;
                EXPECT_EQ(stored, start.overrides) << c.name << " start " << i << " " << key;
            }
            ASSERT_TRUE(QFile::exists(path)) << c.name << " start " << i;
            // With no earlier file the start counts as having written it. Otherwise a changed
            // inode or time shows the rewrite, and an equal stamp proves that the start left the
            // file untouched.
            EXPECT_EQ(!before || !(stampOf(path) == *before), start.fileRewritten)
                << c.name << " start " << i;
            // Also holds for starts that wrote nothing: what was loaded is still what the file
            // says.
            EXPECT_EQ(PromptModuleActivationStore::loadFromDisk(path), state) << c.name << " start " << i;
        }
    }
}

TEST(PromptModuleActivationStartupTest, StoreSavesItselfAndOwnsNothingAfterwards) {
    test::TempDir dir;
    const QString path = dir.file(kName);
    auto store = PromptModuleActivationStore::openAtStartup(path, {});
    // With all switches on, the only trace of the first start is the catalog version. It has to be
    // on disk already when openAtStartup returns.
    EXPECT_EQ(test::TempDir::read(path),
              QByteArray(R"({"schemaVersion":1,"state":{"activations":{},"catalogVersion":1,)"
                         R"("perBackendUserExtensionValues":{},"userExtensionValues":{}}})"));
    // The autosave wired at start writes every later change.
    store->setActive(true, "core.preservePunctuation", SmoothingBackendKindKey::remote);
    EXPECT_TRUE(PromptModuleActivationStore::loadFromDisk(path).activations.at("remote").at(
        "core.preservePunctuation"));
    // The autosave holds the store weakly: the last owner's release frees it.
    std::weak_ptr<PromptModuleActivationStore> weak = store;
    // A strong pointer inside the callback would form a cycle, the store owning the callback and
    // the callback owning the store, and this reset would then free nothing.
    store.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(PromptModuleActivationStoreTest, BuildersOnWorkersSeeWholeStates) {
    test::TempDir dir;
    PromptModuleActivationStore store(dir.file(kName));
    const SmoothingPrompts::Request base{.style = SmoothingPromptStyle::structured,
                                         .tone = ToneStyle::formal,
                                         .domain = DomainPreset::it,
                                         .emoji = EmojiStrategy::unicode};
    // Two overrides always switched together: a prompt built from half an
    // update would have exactly one of the two modules.
    auto withBoth = [&](bool on) {
        // Works on a copy, so both calls start from the same base request and differ only in the
        // two overrides.
        auto request = base;
        PromptModuleActivationState state;
        state.activations["llamaCppQwen34B"] = {{"style.tone", on}, {"style.emoji", on}};
        request.activationState = state;
        return SmoothingPrompts::build(request);
    };
    // The only two prompts a worker may see. Workers can build before the first setState below, so
    // the prompt of a store without overrides has to be one of them as well.
    const std::set<QString> whole{withBoth(true), withBoth(false)};

    std::atomic<bool> done = false;
    std::atomic<int> builds = 0;
    // One set for each worker, so inserting needs no lock. The vector gets its full size before
    // any thread starts, because the workers hold references to its elements.
    std::vector<std::set<QString>> seen(3);
    // Declared after everything the threads use. A jthread joins when destroyed, so if the test is
    // left early the workers end before that data goes away, provided done is set.
    std::vector<std::jthread> workers;
    for (auto& prompts : seen) {
        workers.emplace_back([&] {
            while (!done) {
                auto request = base;
                // Takes the state once per prompt, so both modules are decided by the same
                // snapshot.
                request.activationState = store.state();
                prompts.insert(SmoothingPrompts::build(request));
                ++builds;
            }
        });
    }
    // Keep changing the state until the workers have built plenty of prompts.
    for (int i = 0; builds < 300; ++i) {
        PromptModuleActivationState state;
        // Even rounds switch both modules on and odd rounds switch both off, so no state ever set
        // has exactly one of them on.
        state.activations["llamaCppQwen34B"] = {{"style.tone", i % 2 == 0}, {"style.emoji", i % 2 == 0}};
        store.setState(state);
    }
    // Must come before clear(): the workers look only at this flag and not at a stop token, so
    // joining them without it would wait forever.
    done = true;
    // Destroying the jthreads joins them. Only then may their sets be read here without a lock.
    workers.clear();
    for (const auto& prompts : seen) {
        for (const QString& prompt : prompts) {
            // A prompt with just one of the two modules is in neither of the whole ones, so a torn
            // read of the state fails here and prints the prompt.
            EXPECT_TRUE(whole.contains(prompt)) << prompt.toStdString();
        }
    }
}

} // namespace
} // namespace wf
