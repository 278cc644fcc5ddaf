#include "History/HistoryCryptoProvider.h"
#include "History/HistoryDatabase.h"
#include "History/HistoryMigrationPlan.h"
#include "History/HistorySchema.h"
#include "HistoryTestSupport.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>

namespace wf {
namespace {

const QUuid idA = QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111"));
const QUuid idB = QUuid::fromString(QStringLiteral("22222222-2222-4222-8222-222222222222"));
const QUuid idC = QUuid::fromString(QStringLiteral("33333333-3333-4333-8333-333333333333"));

class HistoryMigrationTest : public ::testing::Test {
protected:
    void SetUp() override { HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey())); }
    void TearDown() override { HistoryCryptoProvider::resetToEphemeralForTesting(); }

    QString fixtureDatabase(int version) {
        const QString path = dir_.file(QStringLiteral("v%1/history.store").arg(version));
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QString failure = test::buildDatabase(path, test::fixtureScript(version));
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        return path;
    }

    HistoryMigrationEnvironment environment() {
        HistoryMigrationEnvironment env;
        env.defaults = &defaults_;
        env.log = [this](const QString& message) { messages_ << message; };
        return env;
    }

    test::TempDir dir_;
    test::MemoryDefaults defaults_;
    QStringList messages_;
};

TEST(HistorySchemaTest, TwelveDistinctLayouts) {
    const int counts[] = {13, 39, 40, 41, 42, 44, 47, 48, 65, 66, 69, 70};
    std::set<std::set<QString>> distinct;
    for (int version = 1; version <= 12; ++version) {
        EXPECT_EQ(static_cast<int>(HistorySchema::columns(version).size()), counts[version - 1]) << version;
        std::set<QString> names;
        for (const auto& column : HistorySchema::columns(version)) {
            names.insert(column.name);
        }
        distinct.insert(names);
    }
    EXPECT_EQ(distinct.size(), 12u);
    EXPECT_TRUE(HistorySchema::columns(13).empty());
}

TEST_F(HistoryMigrationTest, EveryFixtureReachesTheCurrentLayoutWithItsData) {
    for (int version = 1; version <= 10; ++version) {
        SCOPED_TRACE(version);
        messages_.clear();
        defaults_ = test::MemoryDefaults();
        auto database = HistoryDatabase::openFile(fixtureDatabase(version), environment());
        ASSERT_TRUE(database) << database.error().description().toStdString();
        auto rows = (*database)->fetch(HistoryDatabase::Query::newestFirstAll());
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 3u);
        const HistoryCrypto crypto(test::fixtureKey());
        std::map<QUuid, HistoryEntryFields> byId;
        for (const auto& row : *rows) {
            EXPECT_EQ(row.schemaVersion, 12);
            EXPECT_FALSE(row.textKey) << "not known for a record of an earlier layout";
            byId[row.id] = row;
        }
        const auto& a = byId.at(idA);
        EXPECT_EQ(crypto.decrypt(a.rawTextCipher), QStringLiteral("zephyrion rohtext alpha"));
        EXPECT_EQ(crypto.decrypt(a.processedTextCipher), QStringLiteral("Zephyrion  Klartext\n Alpha"));
        ASSERT_TRUE(a.subprocessedTextCipher && a.userCorrectionCipher);
        EXPECT_EQ(crypto.decrypt(*a.userCorrectionCipher), QStringLiteral("Korrekturtext Alpha"));
        EXPECT_EQ(a.wordCount, 3);
        EXPECT_EQ(a.targetAppName, QStringLiteral("Editor"));
        EXPECT_EQ(a.isFavorite, version >= 7); // a favourite variant of version 6 does not carry over
        const auto& b = byId.at(idB);
        EXPECT_FALSE(b.subprocessedTextCipher || b.userCorrectionCipher);
        EXPECT_EQ(b.wordCount, 2);
        EXPECT_EQ(b.engine, version >= 10 ? QStringLiteral("unknown") : QStringLiteral("Whisper Large v3"));
        EXPECT_EQ(byId.at(idC).engine, QStringLiteral("Parakeet"));
        // Numbered by time: B (09:00) 1, A (10:00) 2, C (11:00) 3.
        EXPECT_EQ(b.sequenceNumber, 1u);
        EXPECT_EQ(a.sequenceNumber, 2u);
        EXPECT_EQ(byId.at(idC).sequenceNumber, 3u);
        EXPECT_FALSE(a.rmsDBFS.has_value());
        if (version <= 9) {
            EXPECT_EQ(defaults_.integer(QString::fromLatin1(HistoryDefaults::lastSeqKey)), 3);
        }
        int expectedMessages = 0;
        for (int step = version; step <= 11; ++step) {
            expectedMessages += (step == 1 || step == 2 || step == 9) ? 2 : 1;
        }
        EXPECT_EQ(messages_.size(), expectedMessages);
    }
}

TEST_F(HistoryMigrationTest, AVersionOneDatabaseLogsEveryStepInOrder) {
    auto database = HistoryDatabase::openFile(fixtureDatabase(1), environment());
    ASSERT_TRUE(database);
    const QStringList expected{
        QStringLiteral("history v1->v2 willMigrate: stashed 3 entries for re-encryption"),
        QStringLiteral("history v1->v2 didMigrate: re-encrypted 3 entries"),
        QStringLiteral("history v2->v3 willMigrate: stashed wordCount for 3 entries"),
        QStringLiteral("history v2->v3 didMigrate: backfilled wordCount for 3 entries"),
        QStringLiteral(
            "history v3->v4 didMigrate: bumped schemaVersion on 3 entries (postprocStages remains nil)"),
        QStringLiteral(
            "history v4->v5 didMigrate: bumped schemaVersion on 3 entries (correctionComment remains nil)"),
        QStringLiteral(
            "history v5->v6 didMigrate: bumped schemaVersion on 3 entries (smoothingPrompt + emojiStrategy "
            "remain nil)"),
        QStringLiteral(
            "history v6->v7 didMigrate: bumped schemaVersion on 3 entries (layer3-forensik fields remain "
            "nil for legacy)"),
        QStringLiteral(
            "history v7->v8 didMigrate: bumped schemaVersion on 3 entries (lexiconHits remains nil for "
            "legacy)"),
        QStringLiteral(
            "history v8->v9 didMigrate: bumped schemaVersion on 3 entries (v9 slots remain nil for legacy)"),
        QStringLiteral("history v9->v10 willMigrate: stashed sequence for 3 entries (max=3)"),
        QStringLiteral("history v9->v10 didMigrate: assigned sequenceNumber to 3 entries; lastSeq=3"),
        QStringLiteral(
            "history v10->v11 didMigrate: bumped schemaVersion on 3 entries (v11 audio-forensik slots "
            "remain nil for legacy)"),
        QStringLiteral("history v11->v12 didMigrate: bumped schemaVersion on 3 entries (textKey remains nil "
                       "for legacy)"),
    };
    EXPECT_EQ(messages_, expected);
}

TEST_F(HistoryMigrationTest, NoPlainTextOfVersionOneStaysInTheDatabaseFiles) {
    const QString path = fixtureDatabase(1);
    {
        auto database = HistoryDatabase::openFile(path, environment());
        ASSERT_TRUE(database);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Checked while the database is open (WAL files present) and after closing.
        for (int pass = 0; pass < 2; ++pass) {
            for (const QString& name : QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files)) {
                const QByteArray bytes = test::TempDir::read(QFileInfo(path).absolutePath() + u'/' + name);
                for (const char* plain : {"zephyrion rohtext", "Klartext", "Zwischentext", "Korrekturtext",
                                          "bravo rohtext", "charlie rohtext"}) {
                    EXPECT_FALSE(bytes.contains(plain)) << name.toStdString() << " holds " << plain;
                }
            }
            if (pass == 0) {
                database->reset();
            }
        }
    }
}

TEST_F(HistoryMigrationTest, AFailingStepRollsBackToTheFileAsItWas) {
    // A damaged version-5 database: "engine" is NULL although the layout requires
    // it, so copying the rows into layout 6 fails in the middle of that step.
    const QString path = dir_.file(QStringLiteral("damaged.store"));
    QString script = test::fixtureScript(5);
    script.replace(QStringLiteral("\"engine\" TEXT NOT NULL DEFAULT 'Whisper Large v3'"),
                   QStringLiteral("\"engine\" TEXT"));
    script.replace(
        QStringLiteral("PRAGMA user_version = 5;"),
        QStringLiteral(
            "UPDATE \"HistoryEntry\" SET engine = NULL WHERE id LIKE '3%';PRAGMA user_version = 5;"));
    ASSERT_TRUE(test::buildDatabase(path, script).isEmpty());
    const QByteArray before = test::TempDir::read(path);

    auto database = HistoryDatabase::openFile(path, environment());
    ASSERT_FALSE(database);
    EXPECT_EQ(database.error().kind, HistoryDatabaseError::Kind::migrationFailed);
    EXPECT_EQ(test::TempDir::read(path), before);
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(HistoryMigrationTest, APerRunKeyNeverSealsOrCountsOldTexts) {
    for (int version : {1, 2}) {
        const QString path = fixtureDatabase(version);
        const QByteArray before = test::TempDir::read(path);
        auto env = environment();
        env.cipherIsPersistent = false;
        auto database = HistoryDatabase::openFile(path, env);
        ASSERT_FALSE(database);
        EXPECT_EQ(database.error().kind, HistoryDatabaseError::Kind::keyUnavailable);
        EXPECT_EQ(test::TempDir::read(path), before);
    }
    auto env = environment();
    env.cipherIsPersistent = false;
    EXPECT_TRUE(HistoryDatabase::openFile(fixtureDatabase(3), env)); // later steps do not touch texts
}

TEST_F(HistoryMigrationTest, SequenceStepNeverLowersTheHandedOutCounter) {
    const QString key = QString::fromLatin1(HistoryDefaults::lastSeqKey);
    defaults_.setInteger(key, 50);
    ASSERT_TRUE(HistoryDatabase::openFile(fixtureDatabase(9), environment()));
    EXPECT_EQ(defaults_.integer(key), 50);

    // An empty version-9 database numbers nothing and reports 0.
    messages_.clear();
    const QString empty = dir_.file(QStringLiteral("empty9.store"));
    ASSERT_TRUE(test::buildDatabase(empty, HistorySchema::createTableSQL(9) +
                                               QStringLiteral(";PRAGMA user_version=9;"))
                    .isEmpty());
    ASSERT_TRUE(HistoryDatabase::openFile(empty, environment()));
    EXPECT_TRUE(messages_.contains(
        QStringLiteral("history v9->v10 willMigrate: stashed sequence for 0 entries (max=0)")));
    EXPECT_EQ(defaults_.integer(key), 50);
}

TEST_F(HistoryMigrationTest, RaisingStepsCountOnlyOlderRecords) {
    const QString path = dir_.file(QStringLiteral("mixed.store"));
    QString script = test::fixtureScript(7);
    script.replace(
        QStringLiteral("PRAGMA user_version = 7;"),
        QStringLiteral(
            "UPDATE \"HistoryEntry\" SET schemaVersion = 8 WHERE id LIKE '1%';PRAGMA user_version = 7;"));
    ASSERT_TRUE(test::buildDatabase(path, script).isEmpty());
    ASSERT_TRUE(HistoryDatabase::openFile(path, environment()));
    EXPECT_TRUE(messages_.contains(QStringLiteral("history v7->v8 didMigrate: bumped schemaVersion on 2 "
                                                  "entries (lexiconHits remains nil for legacy)")));
}

// A database of layout 11 (the last one without the key of the texts):
// one step, in one transaction, to layout 12; its records read as they were,
// their key not known; a record written afterwards keeps it.
TEST_F(HistoryMigrationTest, ALayoutElevenDatabaseGainsTheTextKeyAndReadsAsBefore) {
    // The fixture of layout 10, brought to 11 only.
    const QString path = fixtureDatabase(10);
    const auto versionOf = [&path] {
        sqlite3* raw = nullptr;
        EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
        const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
        return HistoryDatabase::userVersion(db.get()).value_or(-1);
    };
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
        const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
        ASSERT_TRUE(HistoryMigrationPlan::runStep(db.get(), 10, environment()));
    }
    ASSERT_EQ(versionOf(), 11);
    messages_.clear();
    {
        auto database = HistoryDatabase::openFile(path, environment());
        ASSERT_TRUE(database) << database.error().description().toStdString();
        EXPECT_EQ(messages_,
                  QStringList{QStringLiteral("history v11->v12 didMigrate: bumped schemaVersion on "
                                             "3 entries (textKey remains nil for legacy)")});
        auto rows = (*database)->fetch(HistoryDatabase::Query::newestFirstAll());
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 3u);
        const HistoryCrypto crypto(test::fixtureKey());
        for (const auto& row : *rows) {
            EXPECT_FALSE(row.textKey);
            EXPECT_EQ(row.schemaVersion, 12);
            EXPECT_FALSE(crypto.decrypt(row.processedTextCipher).isEmpty());
        }
    }
    EXPECT_EQ(versionOf(), 12);
}

TEST_F(HistoryMigrationTest, CurrentAndUnknownDatabases) {
    const QString fresh = dir_.file(QStringLiteral("fresh.store"));
    ASSERT_TRUE(HistoryDatabase::openFile(fresh, environment()));
    ASSERT_TRUE(HistoryDatabase::openFile(fresh, environment()));
    EXPECT_TRUE(messages_.isEmpty());

    const QString garbage = dir_.write(QStringLiteral("garbage.store"), QByteArray(4096, 'x'));
    auto opened = HistoryDatabase::openFile(garbage, environment());
    ASSERT_FALSE(opened);
    EXPECT_EQ(test::TempDir::read(garbage), QByteArray(4096, 'x'));

    const QString newer = dir_.file(QStringLiteral("newer.store"));
    ASSERT_TRUE(
        test::buildDatabase(newer, QStringLiteral("CREATE TABLE t(x);PRAGMA user_version=13;")).isEmpty());
    auto tooNew = HistoryDatabase::openFile(newer, environment());
    ASSERT_FALSE(tooNew);
    EXPECT_EQ(tooNew.error().kind, HistoryDatabaseError::Kind::unknownLayout);
}

} // namespace
} // namespace wf
