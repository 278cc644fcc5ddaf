/*
 * Exercises the on-disk side of the application against private temporary folders: where its files
 * go, how small config files are read, and how files that cannot be used are renamed rather than
 * lost. A read either gives the content or yields no value, and an entry that is no regular file
 * within the limit, nor a link to one, ends up under a backup name. Log output is checked twice,
 * through a per-test capture holding German text and through the JSON lines written by the
 * process-wide sink in English. That sink's folder is redirected before the tests start, and its
 * files keep growing from test to test, so tests look only at records they can tell apart.
 */
#include "Foundation/Paths.h"
#include "History/HistoryStore.h"
#include "Hotkey/HotkeyConfigStore.h"
#include "Logging/AppLogFileSink.h"
#include "Models/ModelFolders.h"
#include "Storage/ConfigFileIO.h"
#include "support/LogCapture.h"
#include "support/PlantedEntries.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace wf {
namespace {

// The shared log sink resolves its folder once: give it a private one before
// any test touches it.
test::TempDir& sinkRoot() {
    // Built on the first call, which the initializer of kRedirected makes, so the folder exists
    // before its path goes into the environment. It stays until the program ends, because the sink
    // may write to it from whichever test runs.
    static test::TempDir root;
    return root;
}
// The lambda runs while the globals are initialized, ahead of the test bodies. The variable exists
// only for that side effect; moving the call into a test would let the sink settle on the real
// data folder first.
const bool kRedirected = [] {
    qputenv("XDG_DATA_HOME", QFile::encodeName(sinkRoot().path()));
    return true;
}();

// Sorted, so expected lists must be written in alphabetical order. Hidden names are included,
// which makes a leftover dot-file fail a comparison. Pipes are left out, since that would take
// QDir::System.
QStringList entries(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

TEST(Paths, ResolveBelowXdgFoldersOnEveryCall) {
    test::ScopedXdgHome home;
    const QString data = home.root().file(QStringLiteral("data"));
    EXPECT_EQ(Paths::appSupport(), data + QStringLiteral("/Wortfunk"));
    EXPECT_EQ(HotkeyConfigStore::defaultFile(),
              data + QStringLiteral("/Wortfunk/settings/hotkey-config.json"));
    EXPECT_EQ(ModelFolders::modelDir(LocalSTTEngine::parakeetTdtV3),
              data + QStringLiteral("/Wortfunk/models/parakeet-tdt-0.6b-v3"));
    EXPECT_EQ(Paths::vadModelDir(), data + QStringLiteral("/Wortfunk/models/silero-vad"));
    EXPECT_EQ(HistoryStore::defaultFile(), data + QStringLiteral("/Wortfunk/history.store"));
    EXPECT_EQ(Paths::crashLogDir(), home.root().file(QStringLiteral("state")) + QStringLiteral("/Wortfunk"));

    // A relative XDG value is ignored, as the base-directory rules say.
    qputenv("XDG_DATA_HOME", "relative/path");
    // The same function gave another folder a few lines above, so the variable is read at each
    // call and not remembered. Only the ending is compared, which keeps the test independent of
    // the home folder in front of it.
    EXPECT_TRUE(Paths::appSupport().endsWith(QStringLiteral("/.local/share/Wortfunk")));
}

TEST(Paths, EnsureDirectoriesIsIdempotent) {
    test::ScopedXdgHome home;
    test::LogCapture capture;
    ModelFolders::ensureDirectories();
    EXPECT_EQ(entries(Paths::appSupport()), (QStringList{"exports", "logs", "models", "settings"}));
    // The folder from Paths::vadModelDir() also lies below models, yet it is not among those made
    // here.
    EXPECT_EQ(entries(Paths::modelsDir()), (QStringList{"parakeet-tdt-0.6b-v3", "whisper-large-v3"}));
    // The second run meets folders that already exist. It must neither add entries nor log a
    // complaint about them.
    ModelFolders::ensureDirectories();
    EXPECT_EQ(entries(Paths::appSupport()), (QStringList{"exports", "logs", "models", "settings"}));
    EXPECT_TRUE(capture.lines().empty());
}

TEST(Paths, LlamaServerHelperMustBeAnExecutableFile) {
    test::TempDir root;
    const QString bin = root.file(QStringLiteral("bin"));
    QDir().mkpath(bin);
    EXPECT_EQ(Paths::llamaServerExecutable(bin), std::nullopt);

    // The helper is looked up relative to the program's folder: from bin one level up, then
    // libexec/wortfunk/llama-server. At this point the file exists but has no execute permission,
    // so it still counts as not found.
    const QString helper = root.write(QStringLiteral("libexec/wortfunk/llama-server"), "#!/bin/false\n");
    EXPECT_EQ(Paths::llamaServerExecutable(bin), std::nullopt) << "not executable yet";
    QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The lookup returns a path without ".." parts, hence the cleaned path on the expected side.
    EXPECT_EQ(Paths::llamaServerExecutable(bin), QDir::cleanPath(helper));
}

TEST(Paths, ShippedDataFolderIsFoundBesideTheProgramOnlyWhenItIsAFolder) {
    test::TempDir root;
    const QString bin = root.file(QStringLiteral("bin"));
    QDir().mkpath(bin);
    EXPECT_EQ(Paths::shippedDataDir(bin), QString());
    // An unknown program folder, given as an empty string, yields an empty result too instead of a
    // path relative to the working directory.
    EXPECT_EQ(Paths::shippedDataDir(QString()), QString());

    // A stray file of that name is no data folder.
    root.write(QStringLiteral("share/wortfunk"), "not a folder");
    EXPECT_EQ(Paths::shippedDataDir(bin), QString());
    // The stray file has to go first, because a folder cannot be created while a file holds its
    // name.
    QFile::remove(root.file(QStringLiteral("share/wortfunk")));

    root.write(QStringLiteral("share/wortfunk/plz_de.json"), "{}");
    EXPECT_EQ(Paths::shippedDataDir(bin), QDir::cleanPath(root.file(QStringLiteral("share/wortfunk"))));
}

// Gives each test its own folder in home_ and access to what the shared sink has written. The
// sink's files belong to the whole process, so settingsRecords() may also return records of
// earlier tests, and callers filter by name or skip the old ones.
class ConfigFileIOTest : public ::testing::Test {
protected:
    // The sink is one object for the process, so each test configures it again instead of relying
    // on what ran before.
    void SetUp() override { AppLogFileSink::shared().configure(true, 14); }
    static QStringList settingsRecords() {
        // Records may still be waiting to be written; without the flush the files read below could
        // lack the newest ones.
        AppLogFileSink::shared().flush();
        QStringList lines;
        const QDir logs(sinkRoot().file(QStringLiteral("Wortfunk/logs")));
        for (const QString& name : logs.entryList({QStringLiteral("*.jsonl")})) {
            lines +=
                QString::fromUtf8(test::TempDir::read(logs.filePath(name))).split('\n', Qt::SkipEmptyParts);
        }
        // This is a plain text match on the raw line, so it depends on the sink writing the key
        // and value without a space after the colon.
        return lines.filter(QStringLiteral("\"logger\":\"settings\""));
    }
    test::TempDir home_;
};

TEST_F(ConfigFileIOTest, MissingFileIsSilentlyAbsent) {
    test::LogCapture capture;
    EXPECT_EQ(ConfigFileIO::read(home_.file(QStringLiteral("nope.json")), QStringLiteral("nope.json"),
                                 AppLog::Category::settings, ConfigFileIO::smallFileLimit),
              std::nullopt);
    // Here the parent folder is missing as well. Both cases are the normal state of a first start,
    // so neither may be logged.
    EXPECT_EQ(ConfigFileIO::read(home_.file(QStringLiteral("no-folder/nope.json")),
                                 QStringLiteral("nope.json"), AppLog::Category::settings,
                                 ConfigFileIO::smallFileLimit),
              std::nullopt);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_TRUE(settingsRecords().filter(QStringLiteral("nope.json")).isEmpty());
}

TEST_F(ConfigFileIOTest, ReadsARegularFileUpToItsLimit) {
    const QByteArray content(R"({"schemaVersion":1})");
    const QString path = home_.write(QStringLiteral("x.json"), content);
    // The limit is inclusive: the content has 19 bytes and is read with a limit of 19.
    EXPECT_EQ(ConfigFileIO::read(path, QStringLiteral("x.json"), AppLog::Category::settings, content.size()),
              content);
    EXPECT_EQ(ConfigFileIO::read(path, QStringLiteral("x.json"), AppLog::Category::settings,
                                 ConfigFileIO::smallFileLimit),
              content);
    // An empty file at limit 0 gives an empty byte array, which is a value. Callers can therefore
    // tell an empty file from a missing one, which gives nullopt.
    EXPECT_EQ(ConfigFileIO::read(home_.write(QStringLiteral("empty.json"), {}), QStringLiteral("empty.json"),
                                 AppLog::Category::settings, 0),
              QByteArray());

    // One byte over: not read, moved aside whole.
    test::LogCapture capture;
    EXPECT_EQ(
        ConfigFileIO::read(path, QStringLiteral("x.json"), AppLog::Category::settings, content.size() - 1),
        std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(path));
    // The suffix is the version -1 put after ".bak-v". The file was turned away by its size before
    // its content was looked at, so no real version is known.
    EXPECT_EQ(test::TempDir::read(home_.file(QStringLiteral("x.json.bak-v-1"))), content);
    const auto lines = capture.lines(QStringLiteral("de.talvik.wort-funk.settings"));
    ASSERT_EQ(lines.size(), 1u);
    // The number in the message is the limit that was passed, 19 - 1 = 18, and not the size of the
    // file.
    EXPECT_EQ(lines[0].message, QStringLiteral("x.json: größer als 18 Bytes — beiseitegelegt als "
                                               "x.json.bak-v-1; Default wird verwendet"));
}

// What may stand at a side file's name besides a regular file. None is
// followed, waited for or read past the limit: each is moved aside as it is
// (a link stays a link to its untouched target), with one line naming it.
TEST_F(ConfigFileIOTest, AnythingButARegularFileWithinTheLimitIsMovedAside) {
    // Keyed by the type of the planted entry itself, with the German text for the capture first
    // and the English text for the sink second. A new kind of planted entry needs a row here,
    // otherwise at() throws further down.
    const std::map<mode_t, std::pair<QString, QString>> said{
        {S_IFIFO, {QStringLiteral("ist eine benannte Pipe"), QStringLiteral("a named pipe")}},
        {S_IFLNK,
         {QStringLiteral("ist eine Verknüpfung auf ein Gerät"), QStringLiteral("a link to a device")}},
        {S_IFDIR, {QStringLiteral("ist ein Ordner"), QStringLiteral("a folder")}},
        {S_IFREG, {QStringLiteral("größer als 64 MiB"), QStringLiteral("larger than 64 MiB")}},
    };
    for (const test::PlantedEntry& entry : test::plantedEntries()) {
        SCOPED_TRACE(entry.name);
        // A fresh folder for each entry keeps the backup name free, so the expected suffix is the
        // same in every round.
        test::TempDir folder;
        const QString path = folder.file(QStringLiteral("settings/defaults.json"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(entry.plant(path));
        test::LogCapture capture;
        // The sink's files still hold the records of earlier rounds. Remembering how many there
        // were lets mid() below pick out just those this read added.
        const QStringList recordsBefore = settingsRecords();

        EXPECT_EQ(ConfigFileIO::read(path, QStringLiteral("defaults.json"), AppLog::Category::settings,
                                     ConfigFileIO::settingsFileLimit),
                  std::nullopt);

        EXPECT_EQ(test::entryType(path), 0u) << "the name is free";
        // For the link this expects the type of a link and not of a device, which shows that the
        // link itself was renamed and its target left alone.
        EXPECT_EQ(test::entryType(folder.file(QStringLiteral("settings/defaults.json.bak-v-1"))), entry.type);
        const auto& [german, english] = said.at(entry.type);
        const auto lines = capture.lines(QStringLiteral("de.talvik.wort-funk.settings"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message, QStringLiteral("defaults.json: ") + german +
                                        QStringLiteral(" — beiseitegelegt als defaults.json.bak-v-1; "
                                                       "Default wird verwendet"));
        const QStringList records = settingsRecords().mid(recordsBefore.size());
        ASSERT_EQ(records.size(), 1);
        EXPECT_TRUE(records[0].contains(QStringLiteral("defaults.json: ") + english +
                                        QStringLiteral(" — moved aside as defaults.json.bak-v-1")))
            << records[0].toStdString();
    }
}

// A link to a regular file of the user's is read through, and stays.
TEST_F(ConfigFileIOTest, ALinkToAFileOfTheUsersIsReadThrough) {
    const QString elsewhere = home_.write(QStringLiteral("elsewhere/settings.json"), R"({"mine":true})");
    const QString path = home_.file(QStringLiteral("settings/defaults.json"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    // A relative target is resolved from the folder that holds the link, so from settings it leads
    // one level up and into elsewhere.
    ASSERT_EQ(::symlink("../elsewhere/settings.json", QFile::encodeName(path).constData()), 0);
    test::LogCapture capture;

    EXPECT_EQ(ConfigFileIO::read(path, QStringLiteral("defaults.json"), AppLog::Category::settings,
                                 ConfigFileIO::settingsFileLimit),
              QByteArray(R"({"mine":true})"));

    EXPECT_TRUE(QFileInfo(path).isSymLink());
    // Together with the check before it, this shows that the link was neither moved aside nor
    // replaced by a copy of its target.
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".bak-v-1")));
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(test::TempDir::read(elsewhere), QByteArray(R"({"mine":true})"));
}

TEST_F(ConfigFileIOTest, AReadErrorLeavesTheFileWhereItIs) {
    // A regular file that fails to read, for root as well: the process's
    // memory read at address 0.
    const QString path = QStringLiteral("/proc/self/mem");
    test::LogCapture capture;
    // The display name differs from the path on purpose: the messages below carry the name that
    // was passed, not /proc/self/mem. Unlike an oversized file, an unreadable one is not renamed,
    // since the fault may lie outside its content.
    EXPECT_EQ(ConfigFileIO::read(path, QStringLiteral("hotkey-config.json"), AppLog::Category::hotkey,
                                 ConfigFileIO::smallFileLimit),
              std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(path));
    const auto lines = capture.lines(QStringLiteral("de.talvik.wort-funk.hotkey"));
    ASSERT_EQ(lines.size(), 1u);
    // Only the start and the end are compared, because the part between them is the reason for the
    // failed read.
    EXPECT_TRUE(lines[0].message.startsWith(
        QStringLiteral("hotkey-config.json: Lesefehler trotz vorhandener Datei — ")));
    EXPECT_TRUE(lines[0].message.endsWith(QStringLiteral("; Default wird verwendet")));
    // The read ran under the hotkey category and the capture sees it there, yet the sink files the
    // record under the logger "settings", so the same helper finds it.
    const QStringList records = settingsRecords().filter(QStringLiteral("hotkey-config.json"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(
        records[0].contains(QStringLiteral("hotkey-config.json: read error despite existing file — ")));
    EXPECT_TRUE(records[0].contains(QStringLiteral("\"level\":\"notice\"")));
}

TEST(JSONSchemaGuard, BackupNamesCarryTheFoundVersion) {
    // The name is the file name, then ".bak-v", then the version as it stands. A negative version
    // keeps its sign, so -1 gives ".bak-v-1".
    EXPECT_EQ(JSONSchemaGuard::backupName(QStringLiteral("hotkey-config.json"), 3),
              QStringLiteral("hotkey-config.json.bak-v3"));
    EXPECT_EQ(JSONSchemaGuard::backupName(QStringLiteral("lexicon.json"), -1),
              QStringLiteral("lexicon.json.bak-v-1"));
    EXPECT_EQ(JSONSchemaGuard::backupName(QStringLiteral("x.json"), 0), QStringLiteral("x.json.bak-v0"));
}

TEST(JSONSchemaGuard, MovesFileAsideAndNeverDropsADifferentBackup) {
    test::TempDir dir;
    const QString file = dir.write(QStringLiteral("stt-backend.json"), R"({"schemaVersion":2,"a":1})");
    JSONSchemaGuard::backupMismatchedFile(file, 2);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(test::TempDir::read(dir.file(QStringLiteral("stt-backend.json.bak-v2"))),
              QByteArray(R"({"schemaVersion":2,"a":1})"));

    // The same content again simply replaces the identical backup.
    dir.write(QStringLiteral("stt-backend.json"), R"({"schemaVersion":2,"a":1})");
    JSONSchemaGuard::backupMismatchedFile(file, 2);
    // The whole folder is listed, so this also shows that no temporary file and no numbered second
    // copy was left.
    EXPECT_EQ(entries(dir.path()), (QStringList{"stt-backend.json.bak-v2"}));

    // Other content with the same version keeps both backups.
    dir.write(QStringLiteral("stt-backend.json"), R"({"schemaVersion":2,"a":2})");
    JSONSchemaGuard::backupMismatchedFile(file, 2);
    const QStringList names = entries(dir.path());
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0], QStringLiteral("stt-backend.json.bak-v2"));
    // The first backup holds a:1 and the new file a:2, so the taken name is not reused and "-2" is
    // appended. The older content keeps the plain name.
    EXPECT_EQ(names[1], QStringLiteral("stt-backend.json.bak-v2-2"));
    EXPECT_EQ(test::TempDir::read(dir.file(names[0])), QByteArray(R"({"schemaVersion":2,"a":1})"));
    EXPECT_EQ(test::TempDir::read(dir.file(names[1])), QByteArray(R"({"schemaVersion":2,"a":2})"));
}

TEST(JSONSchemaGuard, UndeletableBackupGetsUniqueSuffix) {
    test::TempDir dir;
    // A non-empty folder named like the backup cannot be removed as a file.
    dir.write(QStringLiteral("x.json.bak-v2/keep"), "user data");
    const QString file = dir.write(QStringLiteral("x.json"), R"({"schemaVersion":2})");
    JSONSchemaGuard::backupMismatchedFile(file, 2);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("x.json.bak-v2/keep"))));
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("x.json.bak-v2-2"))));
}

// A backup name already taken by a pipe or a link: compared without waiting
// or following, so it is kept and the new backup gets its own name.
TEST(JSONSchemaGuard, ABackupNameTakenByAPipeOrLinkIsNeitherOpenedNorReplaced) {
    // Each kind punishes a careless comparison: opening a pipe for reading blocks until someone
    // writes, and /dev/zero never reaches an end. Either way the test would hang rather than fail.
    for (const char* taken : {"pipe", "link"}) {
        SCOPED_TRACE(taken);
        test::TempDir dir;
        const QByteArray backup = QFile::encodeName(dir.file(QStringLiteral("x.json.bak-v2")));
        if (QByteArray(taken) == "pipe") {
            ASSERT_EQ(::mkfifo(backup.constData(), 0600), 0);
        } else {
            ASSERT_EQ(::symlink("/dev/zero", backup.constData()), 0);
        }
        const QString file = dir.write(QStringLiteral("x.json"), R"({"schemaVersion":2})");
        JSONSchemaGuard::backupMismatchedFile(file, 2);
        EXPECT_FALSE(QFileInfo::exists(file));
        // Lists with QDir::System because the entries() helper would miss the pipe and report one
        // name too few.
        const QStringList names =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        ASSERT_EQ(names.size(), 2);
        EXPECT_EQ(names[0], QStringLiteral("x.json.bak-v2"));
        // The second name is taken from the listing, so the test fixes the saved content but not
        // the suffix that was chosen.
        EXPECT_EQ(test::TempDir::read(dir.file(names[1])), QByteArray(R"({"schemaVersion":2})"));
    }
}

TEST(JSONSchemaGuard, FailedMoveIsLoggedAndFileStays) {
    test::TempDir dir;
    // This test has no fixture to configure the sink, so it does so itself.
    AppLogFileSink::shared().configure(true, 14);
    test::LogCapture capture;
    // A source that does not exist makes the move fail for root too, whereas a write-protected
    // folder would not stop root.
    JSONSchemaGuard::backupMismatchedFile(dir.file(QStringLiteral("gone.json")), 4);
    const auto lines = capture.lines(QStringLiteral("de.talvik.wort-funk.migration"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].message.startsWith(QStringLiteral("backup of gone.json failed: ")));
}

} // namespace
} // namespace wf
