// Damaged settings files: "defaults.json" and every side file, each read by
// its own store and then written once. Whatever the damage, nothing crashes
// and the user's bytes survive: moved aside (with a log line) or left where
// they were. Runs as an ordinary user (root reads any file, so main() gives
// up root first).
#include "Bootstrap/SideFiles.h"
#include "Foundation/OwnFiles.h"
#include "Foundation/Paths.h"
#include "History/LexiconSnapshotStore.h"
#include "Hotkey/HotkeyConfigStore.h"
#include "Layer3/PromptModuleActivationStore.h"
#include "Lexicon/AliasSuggestionDecisionStore.h"
#include "Lexicon/LexiconStore.h"
#include "Models/ModelInventoryStore.h"
#include "PostProcessing/Smoothing/SmoothingRemoteStore.h"
#include "Storage/ConfigFileIO.h"
#include "Storage/JSONFileUserDefaults.h"
#include "Storage/SideFileJSON.h"
#include "Transcription/STTBackendStore.h"
#include "support/EventLog.h"
#include "support/LogCapture.h"
#include "support/PlantedEntries.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace wf {
namespace {

// What happens between a store's read and its write (while the application
// runs).
using Meanwhile = std::function<void()>;

// One store: the name of its file, and one run that reads the file and then
// writes it the way the application's next change would (`meanwhile` runs
// between the two).
struct StoreCase {
    QString fileName;
    // The second folder takes helper files a store needs besides its own, so they do not appear in
    // the folder whose content the tests examine. Only the hotkey store uses it.
    std::function<void(const QString& path, const test::TempDir& scratch, const Meanwhile& meanwhile)>
        loadThenWrite;
};

// Built once, on the first call, and shared by the table-driven tests below. A store added here is
// run against each kind of damage, each planted entry and each link without further code.
const std::vector<StoreCase>& stores() {
    static const std::vector<StoreCase> all{
        {QStringLiteral("defaults.json"),
         [](const QString& path, const test::TempDir&, const Meanwhile& meanwhile) {
             JSONFileUserDefaults defaults(path);
             // boolValue returns an optional, so this checks that no value was found at all, not
             // that a stored value is false.
             EXPECT_FALSE(defaults.boolValue(QStringLiteral("hideDockIcon")));
             meanwhile();
             defaults.setBool(QStringLiteral("hideDockIcon"), true);
         }},
        {QStringLiteral("hotkey-config.json"),
         [](const QString& path, const test::TempDir& scratch, const Meanwhile& meanwhile) {
             // The hotkey store consults these defaults for a legacy chord. They are empty here,
             // so a damaged file can only end in the default chord.
             JSONFileUserDefaults defaults(scratch.file(QStringLiteral("defaults.json")));
             HotkeyConfigStore store(path, defaults);
             EXPECT_EQ(store.load(), HotkeyConfig::defaultConfig());
             meanwhile();
             store.save(HotkeyConfig::defaultConfig());
         }},
        {QStringLiteral("stt-backend.json"),
         [](const QString& path, const test::TempDir&, const Meanwhile& meanwhile) {
             STTBackendStore store(path);
             EXPECT_EQ(store.load(), STTBackendConfig{});
             meanwhile();
             store.save(STTBackendConfig{});
         }},
        {QStringLiteral("smoothing-remote.json"),
         [](const QString& path, const test::TempDir&, const Meanwhile& meanwhile) {
             SmoothingRemoteStore store(path);
             EXPECT_EQ(store.load(), SmoothingRemoteConfig::empty());
             meanwhile();
             store.save(SmoothingRemoteConfig::empty());
         }},
        {QStringLiteral("models-inventory.json"),
         [](const QString& path, const test::TempDir&, const Meanwhile& meanwhile) {
             // There is no separate load call: whatever is read is read by the constructor, so
             // meanwhile() still falls between reading and writing.
             ModelInventoryStore store(path);
             meanwhile();
             store.save(ModelInventory::empty());
         }},
        {QStringLiteral("lexicon.json"),
         [](const QString& path, const test::TempDir&, const Meanwhile& meanwhile) {
             auto store = LexiconStore::loadOrSeed(path);
             meanwhile();
             store->persist();
         }},
        {QStringLiteral("lexicon-snapshots.json"),
         [](const QString& path, const test::TempDir&, const Meanwhile& meanwhile) {
             auto store = LexiconSnapshotStore::loadOrSeed(path);
             EXPECT_FALSE(store.snapshot(QStringLiteral("h")));
             meanwhile();
             // The change is itself the write: upsert() here, like reject() and setBool() in the
             // neighbouring entries, puts the file on disk without an explicit save call.
             store.upsert(QStringLiteral("h"), 1, QStringLiteral("{}"));
         }},
        {QStringLiteral("alias-suggestion-decisions.json"),
         [](const QString& path, const test::TempDir&, const Meanwhile& meanwhile) {
             auto store = AliasSuggestionDecisionStore::loadOrSeed(path);
             EXPECT_TRUE(store->rejectedIDs().empty());
             meanwhile();
             store->reject(QStringLiteral("id"));
         }},
        {QStringLiteral("prompt-module-activations.json"),
         [](const QString& path, const test::TempDir&, const Meanwhile& meanwhile) {
             PromptModuleActivationStore store(path);
             EXPECT_EQ(store.state(), PromptModuleActivationState{});
             meanwhile();
             store.save();
         }},
    };
    return all;
}

struct Damage {
    const char* name;
    QByteArray bytes;
    // Set when the damage lies in the permissions and not in the bytes. The test takes read access
    // away after writing the file, so the content is still known for the later comparison.
    bool unreadable = false;
};

std::vector<Damage> damages() {
    // The seed is fixed, so the noise is the same in each run and a failure can be reproduced.
    std::mt19937 random(21);
    QByteArray noise(4096, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random() & 0xFF);
    }
    // Deep enough that a parser recursing once per level could exhaust the stack, which would end
    // the whole test process and not merely fail a check.
    const int levels = 100000;
    // The large case repeats the 4096 bytes of noise 50 * 256 = 12,800 times, which is 52,428,800
    // bytes or 50 MiB behind a valid beginning. In the UTF-8 case the literal is split after \xfe
    // because the letters "ca" that follow are hex digits and would otherwise be taken into the
    // escape.
    return {
        {"truncated", R"({"schemaVersion":2,"config":{"mode":"remote","endpo)"},
        {"random bytes", noise},
        {"50 MB", QByteArray(R"({"schemaVersion":2,"config":)") + noise.repeated(50 * 256)},
        {"100,000 levels of nesting",
         QByteArray(R"({"a":)") + QByteArray(levels, '[') + QByteArray(levels, ']') + QByteArray("}")},
        {"wrong types", R"([{"schemaVersion":"2"},"config",3.5,null,{"hideDockIcon":"ja"}])"},
        {"invalid UTF-8", "{\"schemaVersion\":2,\"config\":{\"mode\":\"lo\xff\xfe"
                          "cal\"}}"},
        {"unreadable by permission", R"({"schemaVersion":2,"config":{"mode":"local"}})", true},
    };
}

// Every file of the folder, readable again, by name.
std::map<QString, QByteArray> folderContents(const QString& folder) {
    std::map<QString, QByteArray> contents;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        // A file set to mode 0 could not be read back for the comparison. This changes the file on
        // disk, so the function may be called only after the store has finished its run.
        const QString path = folder + QLatin1Char('/') + name;
        ::chmod(QFile::encodeName(path).constData(), 0600);
        contents[name] = test::TempDir::read(path);
    }
    return contents;
}

TEST(DamagedSettingsFiles, NothingCrashesAndTheUsersBytesSurvive) {
    ASSERT_NE(::geteuid(), 0u) << "root reads unreadable files; main() should have given up root";
    for (const StoreCase& store : stores()) {
        for (const Damage& damage : damages()) {
            const std::string name = store.fileName.toStdString() + ", " + damage.name;
            test::TempDir folder;
            test::TempDir scratch;
            const QString path = folder.write(store.fileName, damage.bytes);
            if (damage.unreadable) {
                ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0) << name;
            }
            // Both captures start after the file has been damaged and before the store touches it,
            // so the lines they collect come from the store's own run.
            test::LogCapture systemLog;
            test::EventLog fileLog;

            store.loadThenWrite(path, scratch, [] {});

            const auto contents = folderContents(folder.path());
            const auto kept = contents.find(store.fileName);
            // True only if the file still stands under its own name with its old bytes, which
            // means the store declined to overwrite it.
            const bool untouched = kept != contents.end() && kept->second == damage.bytes;
            bool backedUp = false;
            // Looks at all files, because a fresh file normally stands beside the backup. Only the
            // prefix of the suffix is compared: the number after ".bak-v" depends on the damage
            // and the store, while the bytes must equal the original exactly.
            for (const auto& [file, bytes] : contents) {
                backedUp |=
                    file.startsWith(store.fileName + QStringLiteral(".bak-v")) && bytes == damage.bytes;
            }
            EXPECT_TRUE(untouched || backedUp) << name << ": the original bytes are gone";
            if (damage.unreadable) {
                continue; // what the store may do: leave it, or move it aside
            }
            // Stricter than the check above: if the bytes could be read and were bad, leaving the
            // file where it was is not enough, and a backup must exist.
            EXPECT_TRUE(backedUp) << name << ": a damaged file is moved aside";
            // Stores report through the system log, the file log or both. The messages are joined,
            // and one that contains the file name is enough.
            QStringList logged;
            for (const auto& line : systemLog.lines()) {
                logged << line.message;
            }
            for (const QJsonObject& record : fileLog.records()) {
                logged << record.value(QStringLiteral("message")).toString();
            }
            EXPECT_FALSE(logged.filter(store.fileName).isEmpty()) << name << ": no log line names the file";
        }
    }
}

// What may be planted at a store's name instead of its file: a named pipe, a
// link to a device, a folder, a file of 1 GiB. Every store reads none of them
// (nothing waits, follows the link or reads the gigabyte), starts from its
// defaults, keeps the planted entry beside the file as it was, and writes its
// next change to a regular file.
TEST(DamagedSettingsFiles, PlantedEntriesAreMovedAsideUnread) {
    for (const StoreCase& store : stores()) {
        for (const test::PlantedEntry& entry : test::plantedEntries()) {
            SCOPED_TRACE(store.fileName.toStdString() + ", " + entry.name);
            test::TempDir folder;
            test::TempDir scratch;
            const QString path = folder.file(store.fileName);
            ASSERT_TRUE(entry.plant(path));
            test::LogCapture systemLog;

            store.loadThenWrite(path, scratch, [] {});

            // The suffix -1 marks an entry set aside without its content having been read, in
            // contrast to 0 for content that was read but not understood. The type must survive: a
            // pipe is still a pipe, a link still a link and not a copy of its target.
            EXPECT_EQ(test::entryType(folder.file(store.fileName + QStringLiteral(".bak-v-1"))), entry.type);
            EXPECT_EQ(test::entryType(path), mode_t(S_IFREG));
            // 1 << 20 is 1 MiB. The new file holds only the store's own small state, so nothing of
            // the planted gigabyte has been carried over.
            EXPECT_LT(QFileInfo(path).size(), 1 << 20);
            // Both the load and the later write meet the same path. Exactly one line shows that
            // the entry was set aside once and that the write found the way already clear.
            int lines = 0;
            for (const auto& line : systemLog.lines()) {
                lines += line.message.contains(QStringLiteral(" — beiseitegelegt als ") + store.fileName +
                                               QStringLiteral(".bak-v-1"))
                             ? 1
                             : 0;
            }
            EXPECT_EQ(lines, 1);
        }
    }
}

// A settings file kept as a link to a regular file of the user's (as a
// dotfiles manager keeps it): read through the link at start, a change saved
// through it, the link still a link, the target holding the change, nothing
// set aside.
TEST(DamagedSettingsFiles, ALinkToAFileOfTheUsersIsReadAndSavedThrough) {
    test::TempDir folder;
    test::TempDir dotfiles;
    // Makes a link in the settings folder to the file of the same name among the dotfiles and
    // returns the link's path, which is what the stores are given.
    const auto linked = [&](const QString& name) {
        const QString path = folder.file(name);
        EXPECT_TRUE(QFile::link(dotfiles.file(name), path));
        return path;
    };
    // Lists entries of every type, including hidden ones and links that lead nowhere. Exactly
    // three names may appear, so a backup or a temporary beside the links would be noticed.
    const auto onlyLinks = [&] {
        EXPECT_EQ(QDir(folder.path())
                      .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("defaults.json"), QStringLiteral("lexicon.json"),
                               QStringLiteral("stt-backend.json")}));
    };

    // The targets are first written directly by the stores themselves, so they hold valid content
    // that differs from the defaults. Reading true, the library and the remote mode later proves
    // that the links were followed.
    JSONFileUserDefaults(dotfiles.file(QStringLiteral("defaults.json")))
        .setBool(QStringLiteral("hideDockIcon"), true);
    {
        auto lexicon = LexiconStore::loadOrSeed(dotfiles.file(QStringLiteral("lexicon.json")));
        ASSERT_TRUE(lexicon->addLibrary(QStringLiteral("Aus den Dotfiles")));
    }
    STTBackendConfig remote;
    remote.mode = STTEngineMode::remote;
    remote.model = QStringLiteral("aus-den-dotfiles");
    STTBackendStore(dotfiles.file(QStringLiteral("stt-backend.json"))).save(remote);

    {
        // These stores live in an inner scope and are gone before the targets are read again, so
        // the later checks see what reached the disk and not what an open store holds in memory.
        JSONFileUserDefaults defaults(linked(QStringLiteral("defaults.json")));
        EXPECT_EQ(defaults.boolValue(QStringLiteral("hideDockIcon")), std::optional(true));
        defaults.setBool(QStringLiteral("hideDockIcon"), false);
        auto lexicon = LexiconStore::loadOrSeed(linked(QStringLiteral("lexicon.json")));
        QStringList names;
        for (const LexiconLibrary& library : lexicon->libraries()) {
            names << library.name;
        }
        EXPECT_TRUE(names.contains(QStringLiteral("Aus den Dotfiles"))) << names.join(", ").toStdString();
        ASSERT_TRUE(lexicon->addLibrary(QStringLiteral("Neu")));
        STTBackendStore stt(linked(QStringLiteral("stt-backend.json")));
        EXPECT_EQ(stt.load(), remote);
        stt.save(STTBackendConfig{});
    }

    onlyLinks();
    for (const QString& name : {QStringLiteral("defaults.json"), QStringLiteral("lexicon.json"),
                                QStringLiteral("stt-backend.json")}) {
        // Writing a temporary and renaming it onto the link's own name would replace the link with
        // a regular file and leave the target stale; this check catches that.
        EXPECT_TRUE(QFileInfo(folder.file(name)).isSymLink()) << name.toStdString();
    }
    // Read from the target's own path, without the link. The value went from true to false, so
    // false can only come from the save made through the link.
    EXPECT_EQ(JSONFileUserDefaults(dotfiles.file(QStringLiteral("defaults.json")))
                  .boolValue(QStringLiteral("hideDockIcon")),
              std::optional(false));
    QStringList names;
    const auto reread = LexiconStore::loadOrSeed(dotfiles.file(QStringLiteral("lexicon.json")));
    for (const LexiconLibrary& library : reread->libraries()) {
        names << library.name;
    }
    EXPECT_TRUE(names.contains(QStringLiteral("Neu"))) << names.join(", ").toStdString();
    EXPECT_EQ(STTBackendStore(dotfiles.file(QStringLiteral("stt-backend.json"))).load(), STTBackendConfig{});
    // Three files and no more: saving through a link must not leave a temporary or a backup in the
    // user's own folder either.
    EXPECT_EQ(QDir(dotfiles.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// A link put at a store's file while the application runs, to a device or to
// another user's file: the next write sets the link aside (still pointing
// where it pointed) and writes a regular file of its own; nothing is written
// at the link's target.
TEST(DamagedSettingsFiles, ALinkPutThereWhileRunningIsSetAsideAtTheNextWrite) {
    const QString theirs = QStringLiteral("/etc/passwd"); // root's
    const QByteArray theirsBefore = test::TempDir::read(theirs);
    for (const StoreCase& store : stores()) {
        for (const QString& target : {QStringLiteral("/dev/null"), theirs}) {
            SCOPED_TRACE(store.fileName.toStdString() + " -> " + target.toStdString());
            test::TempDir folder;
            test::TempDir scratch;
            const QString path = folder.file(store.fileName);

            // The unlink is needed because some stores have already written a file during their
            // load, and a link cannot be made at a name in use. Where nothing was written it fails
            // without harm, so its result is ignored.
            store.loadThenWrite(path, scratch, [&] {
                ::unlink(QFile::encodeName(path).constData());
                // A failed ASSERT leaves only this lambda. The store would still go on to write,
                // and the checks below would then fail as well.
                ASSERT_TRUE(QFile::link(target, path));
            });

            EXPECT_EQ(test::entryType(path), mode_t(S_IFREG));
            const QString backup = folder.file(store.fileName + QStringLiteral(".bak-v-1"));
            // The link itself must have been renamed. A copy of what it pointed to would appear
            // here as a regular file or a device.
            EXPECT_EQ(test::entryType(backup), mode_t(S_IFLNK));
            EXPECT_EQ(QFileInfo(backup).symLinkTarget(), target);
        }
    }
    EXPECT_EQ(test::TempDir::read(theirs), theirsBefore);
    EXPECT_EQ(test::entryType(QStringLiteral("/dev/null")), mode_t(S_IFCHR));
}

// A lexicon the user cannot read (mode 000): moved aside before anything
// could overwrite it, the user told once where it went, and the store says
// so rather than passing for an empty lexicon.
TEST(DamagedSettingsFiles, AnUnreadableLexiconIsToldNotShownAsEmpty) {
    ASSERT_NE(::geteuid(), 0u);
    test::TempDir folder;
    const QString path = folder.write(QStringLiteral("lexicon.json"), R"({"schemaVersion":7})");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    // Discards notices left by earlier tests in the same process, so that the single notice
    // expected below can only come from this load.
    OwnFiles::takeNotices();

    const auto store = LexiconStore::loadOrSeed(path);

    const QString backup = folder.file(QStringLiteral("lexicon.json.bak-v-1"));
    // Loading alone has moved the file; no write was needed. Renaming depends on the permissions
    // of the folder and not on those of the file, so it works at mode 000.
    EXPECT_EQ(test::entryType(backup), mode_t(S_IFREG));
    EXPECT_TRUE(store->libraries().empty());
    ASSERT_TRUE(store->unreadableNote());
    EXPECT_EQ(
        *store->unreadableNote(),
        QStringLiteral("Die Wörterbuch-Datei „%1“ konnte nicht gelesen werden; sie wurde beiseitegelegt als "
                       "„%2“. Bis sie wieder lesbar an ihrem Platz liegt, sind hier keine Wörterbücher.")
            .arg(path, backup));
    const auto notices = OwnFiles::takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    // The notice carries only the name of the backup, while the text expected below shows its full
    // path: fileNoticeText() puts the folder of the original in front.
    EXPECT_EQ(notices[0].backup, QStringLiteral("lexicon.json.bak-v-1"));
    EXPECT_EQ(
        fileNoticeText(notices[0].path, notices[0].backup, notices[0].because, notices[0].notWritten),
        QStringLiteral("Die Datei „%1“ wurde beiseitegelegt als „%2“, weil ihr Inhalt nicht gelesen werden "
                       "konnte; Wortfunk verwendet eine neue Wörterbuchdatei.")
            .arg(path, backup));
}

// "defaults.json" as large as a build before the limits wrote it (well over
// the former 4 MiB): read, not set aside.
TEST(DamagedSettingsFiles, ALargeDefaultsFileOfAnEarlierBuildIsRead) {
    test::TempDir folder;
    // 6 << 20 is 6,291,456 bytes, against 4,194,304 for 4 MiB. The length is compared after
    // loading, so a value that was cut short would fail too.
    const QByteArray line(6 << 20, 'x');
    const QString path = folder.write(QStringLiteral("defaults.json"),
                                      QByteArray(R"({"hideDockIcon":true,"note":")") + line + "\"}");
    JSONFileUserDefaults defaults(path);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("hideDockIcon")), std::optional(true));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("note")).value_or(QString()).size(), line.size());
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".bak-v-1")));
}

TEST(DamagedSettingsFiles, NestingLimitCountsBracketsOutsideStringsOnly) {
    // nested(3) gives "[[[]]]", which is three levels deep and valid JSON.
    const auto nested = [](int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); };
    const int limit = SideFileJSON::maxNestingDepth;
    // An enclosing object counts as a level: around limit - 1 arrays it just fits, around limit
    // arrays it is one too many. Brackets inside a string do not count, and an escaped quote does
    // not end the string. In the last row the backslash is itself escaped, so the quote after it
    // does end the string and the arrays count: 1 + limit is too deep.
    const std::pair<QByteArray, bool> cases[] = {
        {nested(limit), true},
        {nested(limit + 1), false},
        {QByteArray("{\"a\":") + nested(limit - 1) + "}", true},
        {QByteArray("{\"a\":") + nested(limit) + "}", false},
        {QByteArray("[\"") + QByteArray(1000, '[') + "\"]", true},
        {QByteArray("[\"\\\"") + QByteArray(1000, '{') + "\"]", true},
        {QByteArray("[\"\\\\\",") + nested(limit) + "]", false},
    };
    for (const auto& [bytes, within] : cases) {
        EXPECT_EQ(SideFileJSON::withinNestingLimit(bytes), within) << bytes.left(80).toStdString();
        // The parser must draw the same line: it discards exactly the inputs that are too deep,
        // and the other rows are valid JSON that it has to accept.
        EXPECT_EQ(SideFileJSON::parse(bytes).is_discarded(), !within) << bytes.left(80).toStdString();
    }
}

TEST(DamagedSettingsFiles, StaleWriterTemporariesGoAtStart) {
    test::ScopedXdgHome home;
    const QString config = home.root().file(QStringLiteral("config"));
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Has to be set before sideFiles() is called below, since defaults.json is expected under this
    // folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString settings = Paths::settingsDir();
    const QString support = Paths::appSupport();
    const QString defaultsFolder = config + QStringLiteral("/Wortfunk");
    struct Entry {
        QString folder;
        QString name;
        bool stale;
    };
    // Only the writer's own temporaries go; any other name is the user's.
    const Entry entries[] = {
        {defaultsFolder, QStringLiteral(".defaults.json.wf-tmp-AbCdEf"), true},
        {defaultsFolder, QStringLiteral("defaults.json"), false},
        {defaultsFolder, QStringLiteral("defaults.json.bak-v0"), false},
        {defaultsFolder, QStringLiteral("defaults.json.backup"), false},
        {defaultsFolder, QStringLiteral(".defaults.json.wf-tmp-AbCdE"), false},
        {defaultsFolder, QStringLiteral(".defaults.json.wf-tmp-AbCdEfG"), false},
        {settings, QStringLiteral(".stt-backend.json.wf-tmp-q1W2e3"), true},
        {settings, QStringLiteral(".hotkey-config.json.wf-tmp-zzzzzz"), true},
        {settings, QStringLiteral("hotkey-config.json.zzzzzz"), false},
        {settings, QStringLiteral("stt-backend.json.bak-v2"), false},
        {settings, QStringLiteral(".notes.json.wf-tmp-AbCdEf"), false},
        {support, QStringLiteral(".lexicon.json.wf-tmp-XyZabc"), true},
        {support, QStringLiteral("lexicon.json.backup"), false},
        {support, QStringLiteral("lexicon.json.XyZabc"), false},
        {support, QStringLiteral(".lexicon-snapshots.json.wf-tmp-ABCDEF"), true},
        {support, QStringLiteral(".history.store.wf-tmp-ABCDEF"), false},
    };
    for (const Entry& entry : entries) {
        ASSERT_TRUE(QDir().mkpath(entry.folder));
        QFile file(entry.folder + QLatin1Char('/') + entry.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"half\":");
    }
    test::LogCapture log;

    ConfigFileIO::removeStaleTemporaries(sideFiles());

    for (const Entry& entry : entries) {
        EXPECT_EQ(QFile::exists(entry.folder + QLatin1Char('/') + entry.name), !entry.stale)
            << entry.name.toStdString();
        int lines = 0;
        for (const auto& line : log.lines(QStringLiteral("de.talvik.wort-funk.settings"))) {
            // The comma closes the name. Without it the entry ending in "AbCdE", which must stay,
            // would also match the line about "AbCdEf" and be counted as removed.
            lines +=
                line.message.startsWith(QStringLiteral("removed ") + entry.name + QLatin1Char(',')) ? 1 : 0;
        }
        EXPECT_EQ(lines, entry.stale ? 1 : 0) << entry.name.toStdString();
    }
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // The group is given up before the user, because a process that is no longer root may not
    // change its group. If either step fails the program ends with 1, since the permission cases
    // prove nothing when run as root.
    if (::geteuid() == 0) {
        // As "nobody": a file without read permission is unreadable for us too.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            return 1;
        }
    }
    QCoreApplication app(argc, argv);
    {
        // Dropped again at once; only the switching on matters. It happens before the first test,
        // so the records of the first store are not lost.
        wf::test::EventLog switchOn; // the first reader turns the file log on
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
