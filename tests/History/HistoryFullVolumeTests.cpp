// The history on a real volume that runs full (scripts/with-small-volume): a
// failed write is reported with its reason and the records waiting, the
// records stay queued and go in when space returns, and a quit waits for
// them a bounded time and says how many are lost when the disk stays full.
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryStore.h"
#include "HistoryTestSupport.h"
#include "support/SmallVolume.h"
#include "support/SpinUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimeZone>
#include <chrono>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

using namespace std::chrono_literals;

namespace wf {
namespace {

// The rows in the file, read over a connection of the test's own.
int storedRows(const QString& path) {
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM HistoryEntry", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            rows = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

class HistoryFullVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(volume_.path().isEmpty()) << "run under scripts/with-small-volume";
        HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey()));
        store_ = open();
        ASSERT_TRUE(store_);
        store_->worker().setRetryInterval(50ms);
    }
    void TearDown() override {
        store_.reset();
        HistoryCryptoProvider::resetToEphemeralForTesting();
    }

    std::unique_ptr<HistoryStore> open() {
        auto store = HistoryStore::loadOrSeed(path_, 30, defaults_, [this] { return now_; });
        return store ? std::move(*store) : nullptr;
    }

    // Dictations of a few kilobytes each, so the file must grow for them.
    void appendDictations(int count) {
        for (int i = 0; i < count; ++i) {
            HistoryEntryInit init;
            init.timestamp = now_.addSecs(i);
            init.rawText = QStringLiteral("Diktat %1 ").arg(i).repeated(400);
            init.processedText = init.rawText;
            init.locale = QStringLiteral("de_DE");
            store_->append(std::make_shared<HistoryEntry>(init));
        }
    }

    bool waitForBacklog(int waiting) {
        return test::spinUntil([&] { return store_->writeBacklog().waitingEntries == waiting; });
    }

    test::SmallVolume volume_;
    // One file per test: the volume lives as long as the program.
    QString path_ =
        volume_.file(QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                     QStringLiteral(".store"));
    test::MemoryDefaults defaults_;
    QDateTime now_ = QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());
    std::unique_ptr<HistoryStore> store_;
};

TEST_F(HistoryFullVolumeTest, AFullDiskIsReportedAndTheRecordsGoInWhenSpaceReturns) {
    test::HistoryLogCapture log;
    int changes = 0;
    QObject::connect(store_.get(), &HistoryStore::writeBacklogChanged, [&] { ++changes; });
    ASSERT_TRUE(volume_.fill());
    appendDictations(3);
    ASSERT_TRUE(waitForBacklog(3));
    // The worker logs a failed write after it reported the backlog: its log
    // lines are complete once it has run what was asked of it.
    ASSERT_TRUE(store_->flush(30s));
    const HistoryWriteBacklog backlog = store_->writeBacklog();
    ASSERT_TRUE(backlog.error);
    EXPECT_EQ(backlog.error->sqliteCode & 0xff, SQLITE_FULL) << backlog.error->description().toStdString();
    EXPECT_EQ(HistoryWriteBacklog::warningTitle(), QStringLiteral("Verlauf wird nicht gespeichert"));
    EXPECT_EQ(backlog.warningDetail(),
              QStringLiteral("Kein freier Speicherplatz auf dem Datenträger. 3 Einträge warten und werden "
                             "gespeichert, sobald das Schreiben wieder gelingt."));
    EXPECT_EQ(store_->entries().size(), 3u); // listed all the same
    EXPECT_EQ(log.count(QStringLiteral("settings"), QStringLiteral("history append save failed")), 3);

    // Space comes back; nobody dictates: the waiting records go in on their own.
    volume_.makeRoom();
    ASSERT_TRUE(test::spinUntil([&] { return store_->writeBacklog().isEmpty(); }));
    EXPECT_GE(changes, 2);
    EXPECT_EQ(log.count(QStringLiteral("history"), QStringLiteral("history writes went through again")), 1);
    store_.reset();
    EXPECT_EQ(storedRows(path_), 3);
}

TEST_F(HistoryFullVolumeTest, AQuitWaitsForSpaceAndLosesNothing) {
    ASSERT_TRUE(volume_.fill());
    appendDictations(3);
    ASSERT_TRUE(store_->flush(30s));
    std::jthread freeing([this] {
        std::this_thread::sleep_for(300ms);
        volume_.makeRoom();
    });
    const HistoryWriteBacklog left = store_->settleWrites(60s);
    EXPECT_TRUE(left.isEmpty()) << left.waitingEntries;
    freeing.join();
    store_.reset();
    store_ = open();
    ASSERT_TRUE(store_);
    EXPECT_EQ(store_->entries().size(), 3u);
}

TEST_F(HistoryFullVolumeTest, AQuitThatCannotWaitLongerSaysHowManyRecordsAreLost) {
    ASSERT_TRUE(volume_.fill());
    appendDictations(2);
    // Both writes have failed before the quit begins; a write the worker had
    // not tried yet would not count as waiting.
    ASSERT_TRUE(store_->flush(30s));
    const HistoryWriteBacklog left = store_->settleWrites(300ms);
    EXPECT_EQ(left.waitingEntries, 2);
    EXPECT_EQ(left.unsavedAtQuitMessage(),
              QStringLiteral("2 Verlaufseinträge konnten beim Beenden nicht gespeichert werden: Kein freier "
                             "Speicherplatz auf dem Datenträger."));
    EXPECT_EQ(left.unsavedAtLastQuitMessage(),
              QStringLiteral("2 Verlaufseinträge konnten beim letzten Beenden nicht gespeichert werden: Kein "
                             "freier Speicherplatz auf dem Datenträger."));
    EXPECT_EQ(store_->writeBacklog(), left);
}

// What a quit and the next start say of records that never reached the
// disk, in the singular too (no full volume needed).
TEST(HistoryWriteBacklogTest, WhatTheQuitAndTheNextStartSay) {
    const HistoryWriteBacklog one{1, HistoryDatabaseError{HistoryDatabaseError::Kind::saveFailed,
                                                          SQLITE_IOERR, QStringLiteral("disk I/O error")}};
    EXPECT_EQ(
        one.unsavedAtQuitMessage(),
        QStringLiteral("1 Verlaufseintrag konnte beim Beenden nicht gespeichert werden: Der Datenträger "
                       "meldet einen Schreibfehler."));
    EXPECT_EQ(one.unsavedAtLastQuitMessage(),
              QStringLiteral("1 Verlaufseintrag konnte beim letzten Beenden nicht gespeichert werden: Der "
                             "Datenträger meldet einen Schreibfehler."));
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
