/*
 * Checks how LexiconStore starts from what is on disk and what it writes back. loadOrSeed takes
 * one of four paths: a missing file is seeded, an older format is migrated and saved once, a
 * current file is loaded untouched, and an unknown or unreadable one is moved to a backup and
 * replaced. The revision tells them apart in part, being 1 after seeding or migrating and 0 after
 * a plain load. The remaining tests cover the size limit, the JSON of a single entry and the
 * templates for old libraries.
 */
#include "Lexicon/LexiconImporter.h"
#include "Lexicon/LexiconJSON.h"
#include "Lexicon/LexiconStore.h"
#include "Storage/ConfigFileIO.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>

using namespace wf;

namespace {

// WF_SOURCE_DIR must name the source tree when the tests run. If it is unset, the path starts at
// the root folder and the fixtures are not found.
QByteArray fixture(const char* name) {
    return test::TempDir::read(qEnvironmentVariable("WF_SOURCE_DIR") +
                               QStringLiteral("/tests/Lexicon/fixtures/") + QString::fromUtf8(name));
}

// The file must exist and hold valid JSON, as the parse result is dereferenced unchecked.
nlohmann::json fileJSON(const QString& path) {
    return *LexiconJSON::parse(test::TempDir::read(path));
}

// "name(on): term, term(off)" for every library.
std::vector<std::string> summary(const LexiconStore& store) {
    // Terms are joined by single spaces, so "Core ML" looks like two of them. A library without
    // entries gives just its head, such as "Mein Wörterbuch(on):".
    std::vector<std::string> out;
    for (const auto& library : store.libraries()) {
        std::string line = library.name.toStdString() + (library.isEnabled ? "(on):" : "(off):");
        for (const auto& entry : library.entries) {
            line += " " + entry.term.toStdString() + (entry.isEnabled ? "" : "(off)");
        }
        out.push_back(line);
    }
    return out;
}

// Sets the modification time back three days, so a rewrite shows as a changed time even where the
// file system's clock is coarse.
void makeOld(const QString& path) {
    QFile file(path);
    // The file must be open for setFileTime. ReadWrite keeps its content, where WriteOnly would
    // empty it.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-3), QFileDevice::FileModificationTime));
}

} // namespace

TEST(LexiconStoreFile, MissingFileSeedsAnEmptyCurrentFile) {
    test::TempDir dir;
    // The folder "sub" does not exist yet, so seeding has to create it too.
    const QString path = dir.file(QStringLiteral("sub/lexicon.json"));
    auto store = LexiconStore::loadOrSeed(path);
    EXPECT_TRUE(store->libraries().empty());
    EXPECT_EQ(store->revision(), 1);
    // Compared byte by byte: the seed is compact, its keys are in alphabetical order, and nothing
    // follows the closing brace.
    EXPECT_EQ(test::TempDir::read(path),
              QByteArray(R"({"builtInActivation":{},"schemaVersion":7,"userDictionaries":[]})"));
}

TEST(LexiconStoreFile, OlderFormatsMigrateOnceIntoTheCurrentVersion) {
    struct Row {
        const char* fixture;
        std::vector<std::string> libraries;
    };
    // Version 6 keeps the switches of library and entry, and version 5 shows a library that was
    // off. Version 3 ends up with the four template libraries as ordinary user libraries behind
    // its own. Version 2, version 1 and the bare arrays end up with a single library, named "Mein
    // Wörterbuch", even when there are no entries.
    const std::vector<Row> rows{
        {"v6.json", {"Arbeit(on): Kubernetes CI/CD(off)"}},
        {"v5.json", {"Arbeit(off): Kubernetes CI/CD"}},
        {"v4.json", {"Arbeit(on): Kubernetes CI/CD"}},
        {"v3.json",
         {"Arbeit(on): Kubernetes",
          "Wortfunk-Begriffe(on): Wortfunk MacWhisper SuperWhisper Right-Option Hotkey Strato "
          "build-number .app Layer PIN",
          "Vibe-Coding(off): Kubernetes PostgreSQL GitHub Obsidian Xcode SwiftPM XCFramework TestFlight "
          "Devcontainer "
          "Dockerfile pnpm monorepo Prompt Engineering Vibe-Coding ultrathink",
          "ML- & STT-Stack(on): Whisper WhisperKit whisper.cpp ggml Argmax Parakeet Silero VAD "
          "SpeechAnalyzer Core ML "
          "Metal MLX Qwen Llama Gemma Ollama Electron",
          "Apple-Plattform(on): macOS Tahoe SwiftUI SwiftData AVAudioEngine AVAudioConverter CGEventTap "
          "NSStatusItem "
          "NSPasteboard"}},
        {"v2.json", {"Mein Wörterbuch(on): Kubernetes CI/CD"}},
        {"v1.json", {"Mein Wörterbuch(on): CI/CD"}},
        {"bare-array.json", {"Mein Wörterbuch(on): Kubernetes CI/CD"}},
        {"empty-array.json", {"Mein Wörterbuch(on):"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fixture);
        test::TempDir dir;
        const QString path = dir.write(QStringLiteral("lexicon.json"), fixture(row.fixture));
        // The capture has to be in place before the load, which is when the migration logs its
        // line.
        test::LogCapture logs;
        auto store = LexiconStore::loadOrSeed(path);
        EXPECT_EQ(summary(*store), row.libraries);
        // However old the format, the file goes to the current version in one save and with one
        // log line.
        EXPECT_EQ(store->revision(), 1);
        EXPECT_EQ(logs.lines(QStringLiteral("de.talvik.wort-funk.migration")).size(), 1u);

        const auto written = fileJSON(path);
        EXPECT_EQ(written["schemaVersion"], 7);
        EXPECT_EQ(written["builtInActivation"], nlohmann::json::object());
        // The template libraries are counted here as well: the version 3 file must list 5 user
        // libraries, while the switches for built-in ones stay empty.
        EXPECT_EQ(written["userDictionaries"].size(), row.libraries.size());
        for (const auto& library : written["userDictionaries"]) {
            for (const auto& entry : library["entries"]) {
                // Fields that the old format did not have are written out too, so each entry has
                // all nine.
                EXPECT_EQ(entry.size(), 9u);
            }
        }
        // Loading the rewritten file is a plain load: no second migration.
        makeOld(path);
        // The content alone would not reveal a rewrite with the same bytes, so the modification
        // time is compared as well.
        const QByteArray before = test::TempDir::read(path);
        const auto mtime = QFileInfo(path).lastModified();
        auto again = LexiconStore::loadOrSeed(path);
        EXPECT_EQ(again->revision(), 0);
        EXPECT_EQ(again->libraries(), store->libraries());
        EXPECT_EQ(QFileInfo(path).lastModified(), mtime);
        EXPECT_EQ(test::TempDir::read(path), before);
    }
}

TEST(LexiconStoreFile, CurrentFileLoadsWithoutRewriting) {
    test::TempDir dir;
    const QString path = dir.write(QStringLiteral("lexicon.json"), fixture("v7.json"));
    makeOld(path);
    const auto mtime = QFileInfo(path).lastModified();
    auto store = LexiconStore::loadOrSeed(path);
    EXPECT_EQ(store->revision(), 0);
    EXPECT_EQ(QFileInfo(path).lastModified(), mtime);
    ASSERT_EQ(store->libraries().size(), 1u);
    const auto& entry = store->libraries()[0].entries[0];
    EXPECT_TRUE(entry.suppressRealWordWarning);
    // The fraction must come back exactly, which works because the date is held as seconds and not
    // rounded to whole ones.
    EXPECT_EQ(entry.createdAt.secondsSinceReferenceDate, 767890123.456);
}

// Version 4 fixtures lack the newer fields. Entries come out switched on, with the warning not
// suppressed and both dates at the distant past, not at the time of the migration.
TEST(LexiconStoreFile, Version4EntriesGetDefaultsAndDistantPastDates) {
    test::TempDir dir;
    const QString path = dir.write(QStringLiteral("lexicon.json"), fixture("v4.json"));
    auto store = LexiconStore::loadOrSeed(path);
    for (const auto& entry : store->libraries()[0].entries) {
        EXPECT_TRUE(entry.isEnabled);
        EXPECT_FALSE(entry.suppressRealWordWarning);
        EXPECT_EQ(entry.createdAt, ReferenceDate::distantPast());
        EXPECT_EQ(entry.updatedAt, ReferenceDate::distantPast());
    }
    // The raw bytes are searched because parsing would hide what matters here: the whole-number
    // date, the escaped slash in "CI\/CD" and the line breaks.
    const QByteArray bytes = test::TempDir::read(path);
    EXPECT_TRUE(bytes.contains(R"("createdAt":-63114076800,)")) << bytes.constData();
    EXPECT_TRUE(bytes.contains(R"("term":"CI\/CD")"));
    EXPECT_TRUE(bytes.contains(R"("ipa":null)"));
    EXPECT_FALSE(bytes.contains('\n'));
}

TEST(LexiconStoreFile, UnknownFormatsAreMovedAsideAndReplaced) {
    // The rejected files include a newer version, text that is not a lexicon, and single entries
    // with a missing term or a bad id. One bad entry is enough to set the whole file aside; its
    // good entries are not picked out.
    for (const char* name : {"envelope-without-activation.json", "v5-entries-object.json", "v8.json",
                             "entry-without-term.json", "entry-bad-uuid.json", "garbage.json"}) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const QByteArray original = fixture(name);
        const QString path = dir.write(QStringLiteral("lexicon.json"), original);
        test::LogCapture logs;
        auto store = LexiconStore::loadOrSeed(path);
        EXPECT_TRUE(store->libraries().empty());
        // The backup must hold the very bytes of the old file, so that nothing is lost when a
        // fresh one takes its place.
        EXPECT_EQ(test::TempDir::read(dir.file(QStringLiteral("lexicon.json.bak-v-1"))), original);
        EXPECT_EQ(fileJSON(path)["schemaVersion"], 7);
        bool logged = false;
        for (const auto& line : logs.lines(QStringLiteral("de.talvik.wort-funk.migration"))) {
            // Any one matching line will do, so other messages in the same category do not fail
            // the test.
            logged |= line.message.contains(
                QStringLiteral("lexicon.json unbekanntes Format — gesichert, frisch geseedet"));
        }
        EXPECT_TRUE(logged);
    }
}

TEST(LexiconStoreFile, UnreadableFileSurvivesALaterEdit) {
    // Root reads any file: there a folder in the file's place stands in for it.
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("lexicon.json"));
    const bool asRoot = ::geteuid() == 0;
    QByteArray original;
    if (asRoot) {
        // Creating the inner folder also creates lexicon.json as a folder, which cannot be read as
        // a file even by root.
        ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    } else {
        original = fixture("v7.json");
        dir.write(QStringLiteral("lexicon.json"), original);
        // Mode 0 stops the reading but not the move to the backup, since renaming depends on the
        // rights of the folder.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    }
    auto store = LexiconStore::loadOrSeed(path);
    EXPECT_TRUE(store->libraries().empty());
    const QString backup = dir.file(QStringLiteral("lexicon.json.bak-v-1"));
    // Must hold before the edit: the save below writes to the original path, so the old content
    // has to be elsewhere by then.
    ASSERT_TRUE(QFileInfo::exists(backup));

    auto libraries = store->libraries();
    libraries.push_back(LexiconLibrary{QUuid::createUuid(),
                                       QStringLiteral("Neu"),
                                       LexiconLibraryKind::user(),
                                       true,
                                       {LexiconEntry::make(QStringLiteral("GitHub"))}});
    // The list is replaced and then saved explicitly, and that save must reach the new file and
    // leave the backup alone.
    store->setLibraries(libraries);
    store->persist();

    EXPECT_EQ(fileJSON(path)["userDictionaries"].size(), 1u);
    // The backup of a locked file is made readable again before its bytes are compared; for root
    // it is enough that the folder itself was moved.
    if (asRoot) {
        EXPECT_TRUE(QFileInfo(backup).isDir());
    } else {
        ::chmod(QFile::encodeName(backup).constData(), 0600);
        EXPECT_EQ(test::TempDir::read(backup), original);
    }
}

// The largest lexicon one import can make: an import file of the largest
// size (10 MiB) of the smallest entries (an id and a short term), each
// written back with every field and both dates. The file limit holds ten of
// them, so no lexicon the application wrote itself is refused at the next
// start. The figure is printed.
TEST(LexiconStoreFile, TheLimitHoldsTenOfTheLargestImports) {
    // One such entry takes 64 bytes: 7 up to the id, 36 for the id without braces and 21 for the
    // rest, with the separating comma.
    const QByteArray smallest = QByteArray(R"({"id":")") +
                                QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8() +
                                R"(","term":"t0000000"},)";
    // With 10 MiB this gives 10485760 / 64 = 163840 entries. The envelope around them is left out
    // of the sum, which errs on the large side.
    const qsizetype count = LexiconImporter::maximumFileSize / smallest.size();
    LexiconLibrary library;
    library.id = QUuid::createUuid();
    library.name = QStringLiteral("Import");
    const ReferenceDate now = ReferenceDate::now();
    for (qsizetype i = 0; i < count; ++i) {
        LexiconEntry entry;
        entry.id = QUuid::createUuid();
        // Padded to seven digits, so 42 becomes "t0000042", as long as the term in the sample
        // above.
        entry.term = QStringLiteral("t%1").arg(i, 7, 10, QLatin1Char('0'));
        entry.createdAt = now;
        entry.updatedAt = now;
        library.entries.push_back(std::move(entry));
    }
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("lexicon.json"));
    LexiconStore(path, {library}).persist();
    const qint64 size = QFileInfo(path).size();
    std::cout << "[ figures  ] " << count << " entries of one 10 MiB import: lexicon.json of " << size
              << " bytes\n";
    // The size is multiplied, not the limit divided, so no remainder is lost in the comparison.
    EXPECT_LE(10 * size, ConfigFileIO::lexiconFileLimit);
    // A real load confirms that a file of this size is accepted and that no entry goes missing.
    EXPECT_EQ(LexiconStore::loadOrSeed(path)->libraries().front().entries.size(), std::size_t(count));
}

TEST(LexiconStoreFile, EntryJSONReadsDefaultsAndWritesAllKeys) {
    // Only id and term are required. The id is given in lower case here and must be written back
    // in upper case.
    const auto minimal = LexiconEntry::fromJSON(
        nlohmann::json{{"id", "6f1c2a4e-1b2c-4d3e-8f40-5a6b7c8d9e01"}, {"term", "x"}, {"soundsLike", ""}});
    ASSERT_TRUE(minimal);
    // An empty string stays an empty string and is not turned into none. The two differ in the
    // file as well, as "" and null.
    EXPECT_EQ(minimal->soundsLike, QString());
    EXPECT_FALSE(minimal->ipa.has_value());
    EXPECT_TRUE(minimal->isEnabled);
    const auto json = minimal->toJSON();
    EXPECT_EQ(json.size(), 9u);
    EXPECT_EQ(json["id"], "6F1C2A4E-1B2C-4D3E-8F40-5A6B7C8D9E01");
    EXPECT_EQ(json["soundsLike"], "");
    EXPECT_TRUE(json["ipa"].is_null());

    // In order: no id, no term, a null term, a switch that is text, an id in braces and a date
    // that is text. Missing optional fields get defaults, but a present one of the wrong type
    // rejects the entry.
    const std::vector<nlohmann::json> broken{
        {{"term", "x"}},
        {{"id", "6F1C2A4E-1B2C-4D3E-8F40-5A6B7C8D9E01"}},
        {{"id", "6F1C2A4E-1B2C-4D3E-8F40-5A6B7C8D9E01"}, {"term", nullptr}},
        {{"id", "6F1C2A4E-1B2C-4D3E-8F40-5A6B7C8D9E01"}, {"term", "x"}, {"isEnabled", "yes"}},
        {{"id", "{6F1C2A4E-1B2C-4D3E-8F40-5A6B7C8D9E01}"}, {"term", "x"}},
        {{"id", "6F1C2A4E-1B2C-4D3E-8F40-5A6B7C8D9E01"}, {"term", "x"}, {"createdAt", "2020-01-01"}},
    };
    for (const auto& object : broken) {
        EXPECT_FALSE(LexiconEntry::fromJSON(object).has_value()) << object.dump();
    }
}

// Each call must make new ids, or the same templates handed out twice would share them.
TEST(LexiconStoreFile, LegacyTemplatesAreFreshEachTime) {
    const auto first = LegacyBuiltInTemplates::templates();
    const auto second = LegacyBuiltInTemplates::templates();
    ASSERT_EQ(first.size(), 4u);
    std::vector<std::size_t> sizes;
    for (const auto& t : first) {
        sizes.push_back(t.entries.size());
    }
    // The order counts as well as the sizes, since the libraries are compared by position.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 15, 16, 8}));
    EXPECT_NE(first[0].entries[0].id, second[0].entries[0].id);
    // The templates are separate from the catalogue, which holds no library; this fits the empty
    // builtInActivation in the seeded file.
    EXPECT_TRUE(BuiltInLexiconLibrary::catalogue().empty());
}
