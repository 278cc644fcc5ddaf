/*
 * Tests the history store against real SQLite files in a temporary directory: numbering, order,
 * retention, saving, searching, counting and the fallback to memory. A test opens a store, changes
 * entries, closes it and opens it again, so that what it reads back comes from the file. The store
 * keeps its list up to date at once and writes on a worker; flush or destroying the store waits
 * for those writes, and a test must do one of them before it looks at the file. Damage, locks and
 * failing writes are brought about through a second SQLite connection. The fixture's defaults,
 * path and clock are shared by all stores of a test, so the saved counter lives on from one
 * opening to the next.
 */
#include "History/HistoryComputations.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryStore.h"
#include "HistoryTestSupport.h"
#include "support/TempDir.h"

#include <QThread>
#include <QTimeZone>
#include <chrono>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sqlite3.h>

namespace wf {
namespace {

// The key under which the last number given out is kept in the defaults. Tests preset it to make
// the saved counter missing, stale or ahead of the database.
const QString lastSeq = QString::fromLatin1(HistoryDefaults::lastSeqKey);

// Keeps the events in the order published. The test holds it by shared pointer next to the store
// and can read the events afterwards.
class RecordingPublisher : public TranscriptEventPublisher {
public:
    void publish(const TranscriptEvent& event) override { events.push_back(event); }
    std::vector<TranscriptEvent> events;
};

// The stores refer to the defaults and read the clock through this object, so they must not
// outlive the fixture. A test can move now_ while a store is open, and the store sees the new time
// at its next look at the clock.
class HistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override { HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey())); }
    void TearDown() override { HistoryCryptoProvider::resetToEphemeralForTesting(); }

    // Loads the whole list before it returns, unlike HistoryStore::open, which some tests call
    // directly to see the time before the read. A retention of 0 keeps records of every age.
    std::unique_ptr<HistoryStore> open(int retention = 30) {
        auto store = HistoryStore::loadOrSeed(path_, retention, defaults_, [this] { return now_; });
        EXPECT_TRUE(store);
        // Gives null after a failed opening, so a test should assert the pointer before using it.
        return store ? std::move(*store) : nullptr;
    }

    // Raw and processed text are the same, and the 250 ms come back as the duration of the
    // published event.
    std::shared_ptr<HistoryEntry> entry(const QDateTime& at, const QString& text = QStringLiteral("ein Text"),
                                        std::optional<QString> app = std::nullopt,
                                        std::optional<QString> appName = std::nullopt) {
        HistoryEntryInit init;
        init.timestamp = at;
        init.rawText = text;
        init.processedText = text;
        init.targetAppBundleID = app;
        init.targetAppName = appName;
        init.locale = QStringLiteral("de_DE");
        init.processingMs = 250;
        return std::make_shared<HistoryEntry>(init);
    }

    // Makes every following insert fail, through a second connection.
    void breakInserts() {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path_).constData(), &db), SQLITE_OK);
        // A trigger is part of the database file, so it also stops the store's own connection. The
        // table must exist already, which means a store has to be opened before this is called.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER fail BEFORE INSERT ON HistoryEntry BEGIN SELECT RAISE(ABORT, "
                               "'disk says no'); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }

    // Has to be declared before path_, whose initializer asks it for the file name.
    test::TempDir dir_;
    QString path_ = dir_.file(QStringLiteral("support/history.store"));
    test::MemoryDefaults defaults_;
    // A fixed time makes ages and the retention limit the same in every run.
    QDateTime now_ = QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());
};

TEST_F(HistoryStoreTest, AppendNumbersSavesListsAndPublishes) {
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->isInMemory());
    EXPECT_EQ(store->sequenceCounter(), 0u);
    auto publisher = std::make_shared<RecordingPublisher>();
    store->setEgressEventHub(publisher);

    // Two entries share a time and one is older, but they are appended in the order first, older,
    // same. Numbers follow the order of appending and the list follows the time, so the older
    // entry has number 2 and stands last.
    auto first = entry(now_.addSecs(-60), QStringLiteral("erster Text"), QStringLiteral("org.example.a"));
    auto older = entry(now_.addSecs(-600));
    auto same = entry(now_.addSecs(-60));
    store->append(first);
    store->append(older);
    store->append(same);
    EXPECT_EQ(first->sequenceNumber(), 1u);
    EXPECT_EQ(same->sequenceNumber(), 3u);
    // The saved counter moves with the append itself, without waiting for the database write.
    EXPECT_EQ(defaults_.integer(lastSeq), 3);
    ASSERT_EQ(store->entries().size(), 3u);
    EXPECT_EQ(store->entries()[0], first);
    EXPECT_EQ(store->entries()[1], same); // equal timestamps stay ahead of the newcomer
    EXPECT_EQ(store->entries()[2], older);

    // Events come in the order appended, so index 0 is the first append and not the newest entry.
    ASSERT_EQ(publisher->events.size(), 3u);
    EXPECT_EQ(publisher->events[0].seq, 1u);
    EXPECT_EQ(publisher->events[0].text, QStringLiteral("erster Text"));
    EXPECT_EQ(publisher->events[0].appBundleID, QStringLiteral("org.example.a"));
    EXPECT_EQ(publisher->events[0].durationMs, 250);

    // Destroying the store finishes the queued writes, so the next opening sees all three records.
    store.reset();
    auto reopened = open();
    ASSERT_EQ(reopened->entries().size(), 3u);
    EXPECT_EQ(reopened->entries()[0]->processedText(), QStringLiteral("erster Text"));
    // Read back newest first, records of the same time in the order stored.
    EXPECT_EQ(reopened->entries()[1]->sequenceNumber(), 3u);
    EXPECT_EQ(reopened->entries()[2]->sequenceNumber(), 2u);
    EXPECT_EQ(reopened->sequenceCounter(), 3u);
}

TEST_F(HistoryStoreTest, TheCounterStartsFromTheLargerOfDefaultsAndDatabase) {
    {
        // Leaves numbers 1 to 4 in the file. The block closes the store so that they are on disk
        // before the cases start.
        auto store = open();
        for (int i = 0; i < 4; ++i) {
            store->append(entry(now_.addSecs(-i)));
        }
    }
    // The text flag stores "9000" as text in place of a number, to show that a value of the wrong
    // type is not taken as a counter.
    struct Case {
        std::optional<std::int64_t> stored;
        bool text;
        std::uint64_t expected;
    };
    // The larger value wins: a missing, negative or smaller saved counter gives 4 and a saved 50
    // gives 50. Nothing is appended in between, so the database's highest number stays 4 and the
    // cases do not affect each other.
    const Case cases[] = {
        {std::nullopt, false, 4}, {-5, false, 4}, {2, false, 4}, {50, false, 50}, {std::nullopt, true, 4}};
    for (const auto& c : cases) {
        // Fresh defaults for each case, or the counter written back by the previous one would
        // decide this one.
        defaults_ = test::MemoryDefaults();
        if (c.text) {
            defaults_.setText(lastSeq, QStringLiteral("9000"));
        } else if (c.stored) {
            defaults_.setInteger(lastSeq, *c.stored);
        }
        auto store = open();
        EXPECT_EQ(store->sequenceCounter(), c.expected);
        // When the database was ahead, opening also repairs the saved counter. With 50 there is
        // nothing to repair.
        if (c.expected == 4) {
            EXPECT_EQ(defaults_.integer(lastSeq), 4);
        }
    }

    // A dictation saved before the history is read, with the saved counter
    // lost, takes the next free number, not a stored one.
    defaults_ = test::MemoryDefaults();
    // Opened without reading the list. The highest number in the file must be known already at
    // this point, or the append below would start again at 1.
    auto created = HistoryStore::open(path_, 30, defaults_, [this] { return now_; });
    ASSERT_TRUE(created);
    auto& early = **created;
    ASSERT_FALSE(early.isLoaded());
    EXPECT_EQ(early.sequenceCounter(), 4u);
    auto first = entry(now_);
    early.append(first);
    EXPECT_EQ(first->sequenceNumber(), 5u);
    early.waitUntilLoaded();
    ASSERT_EQ(early.entries().size(), 5u);
    // A set drops duplicates, so five members prove that no number was given twice.
    std::set<std::uint64_t> numbers;
    for (const auto& e : early.entries()) {
        numbers.insert(e->sequenceNumber());
    }
    EXPECT_EQ(numbers.size(), 5u);
    EXPECT_EQ(early.sequenceCounter(), 5u);
}

TEST_F(HistoryStoreTest, OpeningPurgesEntriesPastRetentionFavouritesIncluded) {
    // Days are counted in local time: addDays keeps the clock time, so across a change to or from
    // summer time the limit is not 30 times 24 hours away.
    const QDateTime cutoff = now_.toLocalTime().addDays(-30);
    {
        // Retention 0 lets the outdated entry into the file; a store with a limit could remove it
        // before the case under test.
        auto store = open(0);
        auto favourite = entry(cutoff.addSecs(-60));
        favourite->set(&HistoryEntryFields::isFavorite, true);
        store->append(favourite);
        store->append(entry(cutoff));
        store->append(entry(now_));
    }
    {
        // Proves that all three records were really written, so that their absence later is due to
        // the retention of 30 days.
        auto keepAll = open(0);
        EXPECT_EQ(keepAll->entries().size(), 3u);
    }
    auto store = open(30);
    ASSERT_EQ(store->entries().size(), 2u);
    // An entry exactly at the limit stays; just the one a minute older goes, and being a favourite
    // does not save it.
    EXPECT_EQ(store->entries()[1]->timestamp(), cutoff);
    EXPECT_EQ(store->sequenceCounter(), 3u);
    EXPECT_EQ(open(30)->entries().size(), 2u);
}

TEST_F(HistoryStoreTest, UnreadableDatabaseFallsBackToMemoryAndStaysUntouched) {
    // The file is there before the first opening and is no SQLite database. A missing file would
    // simply be created.
    dir_.write(QStringLiteral("support/history.store"), QByteArray(8192, '\x5a'));
    // Numbering must go on from the saved counter even when the store lives in memory, so the next
    // entry gets 8 and the defaults are moved to 8.
    defaults_.setInteger(lastSeq, 7);
    test::HistoryLogCapture log;
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->isInMemory());
    ASSERT_TRUE(store->openFailure().has_value());
    EXPECT_FALSE(store->openFailure()->userMessage().isEmpty());
    EXPECT_EQ(
        log.count(QStringLiteral("settings"), QStringLiteral("history on-disk container failed at ") + path_),
        1);
    store->append(entry(now_));
    EXPECT_EQ(store->entries().front()->sequenceNumber(), 8u);
    EXPECT_EQ(defaults_.integer(lastSeq), 8);
    // The append above went to memory alone: the file still holds its bytes, and may be recovered
    // by other means.
    EXPECT_EQ(test::TempDir::read(path_), QByteArray(8192, '\x5a'));
}

TEST_F(HistoryStoreTest, ADatabaseWithDamagedPagesIsLeftAsItIsAndNotWrittenTo) {
    {
        auto store = open();
        // The texts are long so that the table spreads over many pages; a small file would have no
        // page in the middle that belongs to the data.
        for (int i = 0; i < 120; ++i) {
            store->append(entry(now_.addSecs(-60 * i), QString(400, QChar(u'a' + i % 26))));
        }
        // Waits for the worker here to assert that the writes were done in time, before the file
        // is copied.
        ASSERT_TRUE(store->flush(std::chrono::seconds(10)));
    }
    const QByteArray written = test::TempDir::read(path_);
    ASSERT_GT(written.size(), 16 * 4096);
    struct Case {
        const char* name;
        // Must be the start of a page. The one in the middle is rounded down to it: for 100000
        // bytes, half is 50000, which divided by 4096 gives 12, and 12 times 4096 is 49152.
        qsizetype offset;
        char fill;
    };
    // The file opens and its first page reads well in both.
    const std::vector<Case> cases = {
        {"the table's root page", 4096, '\xff'},
        {"a page in the middle", written.size() / 2 / 4096 * 4096, 'Z'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the intact copy each time, so a case damages just its own page.
        QByteArray damaged = written;
        damaged.replace(c.offset, 4096, QByteArray(4096, c.fill));
        dir_.write(QStringLiteral("support/history.store"), damaged);
        test::HistoryLogCapture log;
        auto store = open();
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->isInMemory());
        ASSERT_TRUE(store->openFailure().has_value());
        // Damage counts as a failed opening, although SQLite itself can open such a file.
        EXPECT_EQ(store->openFailure()->kind, HistoryDatabaseError::Kind::openFailed);
        EXPECT_EQ(log.count(QStringLiteral("settings"),
                            QStringLiteral("history on-disk container failed at ") + path_),
                  1);
        // Without the flush and the reset the comparison could run before a wrong write reached
        // the file, and would then prove nothing.
        store->append(entry(now_));
        ASSERT_TRUE(store->flush(std::chrono::seconds(10)));
        store.reset();
        EXPECT_EQ(test::TempDir::read(path_), damaged);
    }
}

TEST_F(HistoryStoreTest, AFailedAppendSaveStillNumbersListsAndPublishesAndRetries) {
    auto store = open();
    auto publisher = std::make_shared<RecordingPublisher>();
    store->setEgressEventHub(publisher);
    // Called after opening, because the trigger needs the table. From here on the second
    // connection has changed the file's schema while the store stays open.
    breakInserts();
    test::HistoryLogCapture log;
    auto pending = entry(now_);
    store->append(pending);
    // A flush tells that the writes were tried and are done with, not that they succeeded. The
    // failure itself shows in the log.
    ASSERT_TRUE(store->flush(std::chrono::minutes(1)));
    EXPECT_EQ(log.count(QStringLiteral("settings"), QStringLiteral("history append save failed")), 1);
    // The dictation has happened whatever the disk says, so it stays in the list, is published and
    // uses up its number.
    EXPECT_EQ(store->entries().size(), 1u);
    EXPECT_EQ(publisher->events.size(), 1u);
    EXPECT_EQ(defaults_.integer(lastSeq), 1);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path_).constData(), &db), SQLITE_OK);
    // Takes away the cause of the failure, so that the next save can succeed.
    sqlite3_exec(db, "DROP TRIGGER fail", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    store->setEntryFavorite(pending->id(), true); // the next save carries the pending insert
    store.reset();
    auto reopened = open();
    // One record with the favourite flag: the insert was made up for and was not written twice.
    ASSERT_EQ(reopened->entries().size(), 1u);
    EXPECT_TRUE(reopened->entries()[0]->stored().isFavorite);
}

// A save writes only the records changed since the last one; a change whose
// write failed is kept and goes with the next write, whatever it is for.
TEST_F(HistoryStoreTest, AChangeWhoseSaveFailedGoesWithTheNextSave) {
    {
        // Written and closed first, so that the record is known to the file and its later change
        // is an update, not an insert.
        auto store = open();
        store->append(entry(now_.addSecs(-60), QStringLiteral("alt")));
    }
    auto store = open();
    const auto stored = store->entries().front();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path_).constData(), &db), SQLITE_OK);
    // Stops updates and lets inserts through. The append further down could therefore always be
    // written, and what is tested is whether the failed change goes along with it.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER fail BEFORE UPDATE ON HistoryEntry BEGIN SELECT RAISE(ABORT, "
                           "'disk says no'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    test::HistoryLogCapture log;
    store->setEntryFavorite(stored->id(), true);
    ASSERT_TRUE(store->flush(std::chrono::minutes(1)));
    EXPECT_EQ(log.count(QStringLiteral("settings"), QStringLiteral("history favorite save failed")), 1);
    // The update can succeed from here on, but nothing has asked for it again.
    ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER fail", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // An append of another record. Its save must also carry the favourite change that failed
    // before.
    store->append(entry(now_, QStringLiteral("neu")));
    // Asked without a flush: the flag says whether a change still has to be handed to a save, not
    // whether it is on disk.
    EXPECT_FALSE(stored->hasUnsavedChanges());
    // Handed on, it reports its next change afresh.
    store->updateRating(stored->id(), 1, std::nullopt);
    store.reset();

    auto reopened = open();
    ASSERT_EQ(reopened->entries().size(), 2u);
    // Both the flag from the failed save and the rating made after it must be there, on the same
    // record.
    const auto found = reopened->fetchEntry(stored->id());
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->stored().isFavorite);
    EXPECT_EQ(found->stored().rating, 1);
}

TEST_F(HistoryStoreTest, LateUpdatesEditsAndDeletionsPersist) {
    auto store = open();
    auto a = entry(now_.addSecs(-30), QStringLiteral("alpha"));
    auto b = entry(now_.addSecs(-20), QStringLiteral("beta"));
    store->append(a);
    store->append(b);
    const QUuid idA = a->id();

    store->mergeExtraMetadata(
        idA, {{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), QStringLiteral("1")}});
    // Merging works key by key: "a" is replaced by the newer value and "b", which this call does
    // not name, stays.
    store->mergeExtraMetadata(idA, {{QStringLiteral("a"), QStringLiteral("2")}});
    // The application that had the focus has no column of its own; it is read back from the
    // metadata under "injectionFocusedBundleID".
    store->updateInjectionOutcome(idA, QStringLiteral("focus-drift-injected"),
                                  QStringLiteral("org.example.other"));
    store->updateShadowLayer3(idA, QStringLiteral("geglättet"), QStringLiteral("prompt"), 0.5, 300,
                              QStringLiteral("Qwen"), 4, 6);
    // The second result leaves values out. Prompt, backend and duration then keep what the first
    // one set, but the diff ratio is cleared, since it described the earlier output.
    store->updateShadowLayer3(idA, QStringLiteral("zweiter"), std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, 5, 6);
    store->updateShadowSkipReason(idA, QStringLiteral("queue-busy"));
    // Correction and comment are stored without the surrounding white space, which the expected
    // values below rely on.
    store->updateUserCorrection(idA, QStringLiteral("  Korrigiert\n"), QStringLiteral(" Kommentar "));
    store->updateRating(b->id(), std::nullopt, QStringLiteral("gut"));
    // An id that is not in the list is ignored and must not create or change a record.
    store->updateRating(QUuid::createUuid(), 1, QStringLiteral("niemand"));
    store.reset();

    auto reopened = open();
    const auto found = reopened->fetchEntry(idA);
    ASSERT_TRUE(found);
    const auto metadata = found->extraMetadata();
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->at(QStringLiteral("a")), QStringLiteral("2"));
    EXPECT_EQ(metadata->at(QStringLiteral("b")), QStringLiteral("1"));
    EXPECT_EQ(metadata->at(QStringLiteral("injectionFocusedBundleID")), QStringLiteral("org.example.other"));
    EXPECT_EQ(found->layer3Output(), QStringLiteral("zweiter"));
    EXPECT_EQ(found->smoothingPrompt(), QStringLiteral("prompt"));
    // The one value that a missing argument takes away; compare the prompt and the backend around
    // it, which stay.
    EXPECT_EQ(found->stored().layer3DiffRatio, std::nullopt);
    EXPECT_EQ(found->stored().layer3Backend, QStringLiteral("Qwen"));
    EXPECT_EQ(found->stored().llmMs, 300);
    EXPECT_EQ(found->stored().layer3SkippedTokenCount, 5);
    EXPECT_EQ(found->stored().layer3ShadowSkippedReason, QStringLiteral("queue-busy"));
    EXPECT_EQ(found->userCorrection(), QStringLiteral("Korrigiert"));
    EXPECT_EQ(found->correctionComment(), QStringLiteral("Kommentar"));
    // The time comes from the store's clock, which is why it can be compared exactly.
    EXPECT_EQ(found->stored().correctionTimestamp, now_);
    EXPECT_EQ(reopened->fetchEntry(b->id())->ratingComment(), QStringLiteral("gut"));

    // A correction of white space alone means there is none. It removes the comment and the time
    // as well, even though a new comment was passed.
    reopened->updateUserCorrection(idA, QStringLiteral(" \n"), QStringLiteral("bleibt nicht"));
    // Read from the record fetched earlier: it is the object the store edits, so no new fetch is
    // needed.
    EXPECT_EQ(found->userCorrection(), std::nullopt);
    EXPECT_EQ(found->correctionComment(), std::nullopt);
    EXPECT_EQ(found->stored().correctionTimestamp, std::nullopt);

    ASSERT_TRUE(reopened->deleteEntry(idA));
    // Deleting an unknown id counts as success, because afterwards no such record exists, but it
    // must not remove anything.
    ASSERT_TRUE(reopened->deleteEntry(QUuid::createUuid()));
    EXPECT_EQ(reopened->entries().size(), 1u);
    reopened.reset();
    auto third = open();
    ASSERT_EQ(third->entries().size(), 1u);
    EXPECT_EQ(third->entries()[0]->id(), b->id());
}

// A record with every text and many run facts filled, as a real dictation
// with Layer 3, a comparison and lexicon hits leaves it.
HistoryEntryInit fullDictation(const QDateTime& at) {
    HistoryEntryInit init;
    init.timestamp = at;
    init.rawText = QStringLiteral("ähm roh text");
    init.processedText = QStringLiteral("Fertiger Text.");
    init.subprocessedText = QStringLiteral("Layer zwei Text");
    // The correction, comment and rating are there from the start, so that an edit of one of them
    // can be seen to leave the others as they were.
    init.userCorrection = QStringLiteral("Korrektur vorher");
    init.correctionComment = QStringLiteral("Kommentar vorher");
    init.ratingComment = QStringLiteral("Bewertung vorher");
    init.smoothingPrompt = QStringLiteral("Glätte den Text.");
    init.layer3Output = QStringLiteral("Geglätteter Text.");
    LexiconHits hits;
    hits.term.push_back({QUuid::createUuid(), QStringLiteral("Wortfunk"), QStringLiteral("wortfunk"), 2,
                         QStringLiteral("layer2-replacer")});
    init.lexiconHits = hits;
    init.smoothingVariants = std::vector<SmoothingVariant>{
        {QUuid::createUuid(), QStringLiteral("Vergleich"), QStringLiteral("Variante"), 12,
         QStringLiteral("sys"), QStringLiteral("ein"), QStringLiteral("minimal")}};
    init.extraMetadata = HistoryMetadata{{QStringLiteral("latencyTotalMs"), QStringLiteral("812")}};
    init.targetAppBundleID = QStringLiteral("org.kde.kate");
    init.targetAppName = QStringLiteral("Kate");
    init.layer3Backend = QStringLiteral("Qwen");
    init.layer3InjectDecision = QStringLiteral("layer3");
    init.postprocStages = QStringList{QStringLiteral("fillers")};
    init.audioDeviceName = QStringLiteral("Mikrofon");
    init.llmMs = 380;
    // The tests that refuse or repeat an edit count on this value: a rating still at 1 means that
    // nothing was overwritten.
    init.rating = 1;
    return init;
}

// Every column but those named, as stored.
std::vector<HistorySqlValue> rowWithout(const HistoryEntryFields& fields,
                                        const std::vector<QString>& changed) {
    // Works by position: the names and the values of a row are in the same order. Blanking the
    // changed columns in both rows lets a plain comparison cover every other column, including
    // ones added later.
    auto row = fields.toRow();
    const auto& names = HistoryEntryFields::columnNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::find(changed.begin(), changed.end(), names[i]) != changed.end()) {
            row[i] = HistorySqlValue{};
        }
    }
    return row;
}

// The read lists the records newest first and records of the same time in
// the order stored, however the file holds them.
TEST_F(HistoryStoreTest, ReadRecordsAreNewestFirstAndEqualTimesInTheOrderStored) {
    struct Case {
        const char* name;
        // Repeated numbers give equal times, where the order of appending has to decide.
        std::vector<int> secondsAgo; // in the order appended
    };
    // In the mixed case the ages 30, 50, 20, 40, 20, 40, 40 must be read as the third and fifth
    // append, then the first, then the fourth, sixth and seventh, and the second last.
    const Case cases[] = {
        {"oldest first", {50, 40, 40, 40, 30, 20, 20}},
        {"newest first", {20, 20, 30, 40, 40, 40, 50}},
        {"mixed", {30, 50, 20, 40, 20, 40, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own per case. The defaults are shared, so the numbers run on from case to
        // case; the expected pairs therefore take each record's real number.
        path_ = dir_.file(QStringLiteral("order-%1/history.store").arg(QString::fromLatin1(c.name)));
        std::vector<std::pair<int, std::uint64_t>> expected; // age, number
        {
            auto store = open(0);
            for (const int age : c.secondsAgo) {
                auto record = entry(now_.addSecs(-age));
                store->append(record);
                expected.emplace_back(age, record->sequenceNumber());
            }
        }
        // The sort has to be stable: it keeps the order of appending among equal ages, which is
        // the rule under test.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        auto store = open(0);
        std::vector<std::pair<int, std::uint64_t>> read;
        for (const auto& record : store->entries()) {
            // The age is worked out again from the stored time, so a time changed by writing and
            // reading would show up as well.
            read.emplace_back(static_cast<int>(record->timestamp().secsTo(now_)), record->sequenceNumber());
        }
        EXPECT_EQ(read, expected);
    }
}

TEST_F(HistoryStoreTest, AnEditOfARecordNotYetReadWholeKeepsEveryOtherStoredValue) {
    // Gives the optional text that the correction edit needs; the edits differ in which store
    // method or field they touch.
    const auto other = [] { return std::optional<QString>(QStringLiteral("neu")); };
    struct Case {
        const char* name;
        std::function<void(HistoryStore&, const QUuid&)> edit;
        // The columns the edit may alter. A column left out here must come back exactly as it was,
        // so an edit that gains a column has to list it.
        std::vector<QString> changed;
    };
    const std::vector<Case> cases{
        {"rating",
         [](HistoryStore& s, const QUuid& id) { s.updateRating(id, -1, QStringLiteral("schlecht")); },
         {QStringLiteral("rating"), QStringLiteral("ratingCommentCipher")}},
        {"correction",
         [&](HistoryStore& s, const QUuid& id) {
             s.updateUserCorrection(id, other(), QStringLiteral("warum"));
         },
         {QStringLiteral("userCorrectionCipher"), QStringLiteral("correctionCommentCipher"),
          QStringLiteral("correctionTimestamp")}},
        {"favourite",
         [](HistoryStore& s, const QUuid& id) { s.setEntryFavorite(id, true); },
         {QStringLiteral("isFavorite")}},
        {"metadata",
         [](HistoryStore& s, const QUuid& id) {
             s.mergeExtraMetadata(id, {{QStringLiteral("injectionOutcome"), QStringLiteral("x")}});
         },
         {QStringLiteral("extraMetadataJSON")}},
        {"skip reason",
         [](HistoryStore& s, const QUuid& id) { s.updateShadowSkipReason(id, QStringLiteral("timeout")); },
         {QStringLiteral("layer3ShadowSkippedReason")}},
        // A view's own write, past the store.
        {"direct write",
         [](HistoryStore& s, const QUuid&) {
             // Sets the field on the record itself, which writes nothing; the call after it hands
             // the change to a save.
             s.entries().front()->set(&HistoryEntryFields::audioDeviceName,
                                      std::optional<QString>(QStringLiteral("neu")));
             s.saveAndNotify(QStringLiteral("test"));
         },
         {QStringLiteral("audioDeviceName")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each edit gets its own file, so the history holds just the one record that front()
        // relies on.
        path_ = dir_.file(QStringLiteral("%1/history.store").arg(QString::fromLatin1(c.name)));
        QUuid id;
        HistoryEntryFields before;
        {
            auto store = open();
            auto written = std::make_shared<HistoryEntry>(fullDictation(now_.addSecs(-60)));
            store->append(written);
            id = written->id();
            // Taken as a copy of the fields after the append, so it includes the sequence number
            // given there.
            before = written->stored();
        }
        {
            auto store = open();
            ASSERT_EQ(store->entries().size(), 1u);
            const auto& read = store->entries().front();
            EXPECT_FALSE(read->isLoaded()) << "the open reads the summary only";
            // A summary knows that a correction exists without holding its text.
            EXPECT_TRUE(read->summary().hasUserCorrection);
            // Starts from a record of which only the summary is in memory. Were it saved without
            // first reading the rest of the row, the missing texts would be written back as empty.
            c.edit(*store, id);
            EXPECT_TRUE(read->isLoaded());
            EXPECT_EQ(read->smoothingPrompt(), QStringLiteral("Glätte den Text."));
            EXPECT_EQ(read->layer3Output(), QStringLiteral("Geglätteter Text."));
        }
        auto reopened = open();
        ASSERT_EQ(reopened->entries().size(), 1u);
        const auto& after = reopened->entries().front();
        // Encrypted texts are compared as stored, so a column not edited must keep its bytes and
        // may not be encrypted anew.
        EXPECT_EQ(rowWithout(after->stored(), c.changed), rowWithout(before, c.changed));
        EXPECT_NE(after->stored().toRow(), before.toRow()) << "the edit itself was saved";
        // The texts are also read through the entry, which shows that the stored bytes still
        // decrypt and parse.
        EXPECT_EQ(after->rawText(), QStringLiteral("ähm roh text"));
        EXPECT_EQ(after->lexiconHits()->term.size(), 1u);
        EXPECT_EQ(after->smoothingVariants().size(), 1u);
    }
}

// A row whose time cannot be read gets the time of the reading at open and
// is placed by it; reading its whole row later (here for an edit) keeps that
// time, and the edit saves it.
TEST_F(HistoryStoreTest, ARowWithoutAReadableTimeKeepsTheTimeItWasListedBy) {
    QUuid id;
    {
        auto store = open();
        auto written = entry(now_.addSecs(-60));
        store->append(written);
        id = written->id();
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path_).constData(), &db), SQLITE_OK);
    // SQLite accepts a text in this column, so the row stays readable apart from its time. The
    // store is closed, so the change cannot mix with a pending write.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE HistoryEntry SET timestamp = 'kaputt'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    QDateTime listed;
    {
        auto store = open();
        ASSERT_EQ(store->entries().size(), 1u);
        const auto read = store->entries().front();
        ASSERT_FALSE(read->isLoaded());
        listed = read->timestamp();
        ASSERT_TRUE(listed.isValid());
        // A later reading would give a later time.
        while (QDateTime::currentDateTimeUtc() <= listed) {
            QThread::usleep(200);
        }
        // The edit makes the store read the whole row, where it meets the unreadable time a second
        // time.
        store->updateRating(id, 1, std::nullopt);
        ASSERT_TRUE(read->isLoaded());
        EXPECT_EQ(read->timestamp(), listed);
        EXPECT_EQ(read->stored().timestamp, listed);
        // The count takes strictly older records, so one millisecond after the listed time is the
        // earliest limit that includes this record.
        EXPECT_EQ(store->entryCount(listed.addMSecs(1)), 1);
    }
    auto reopened = open();
    ASSERT_EQ(reopened->entries().size(), 1u);
    EXPECT_EQ(reopened->entries().front()->timestamp(), listed) << "the edit saved the listed time";
    EXPECT_EQ(reopened->entries().front()->summary().rating, 1);
}

TEST_F(HistoryStoreTest, ARecordWhoseRowIsGoneRefusesEditsAndSavesNothing) {
    QUuid id;
    {
        auto store = open();
        auto written = std::make_shared<HistoryEntry>(fullDictation(now_.addSecs(-60)));
        store->append(written);
        id = written->id();
    }
    // Reads the summary while the row still has its id; the rest of the row is not in memory when
    // it disappears.
    auto store = open();
    const auto read = store->entries().front();
    // Gone behind the store's back (another process, a damaged page).
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path_).constData(), &db), SQLITE_OK);
    // Changes the id instead of deleting the row. The store cannot find it any more, yet the test
    // can still look at it and see that no edit reached it.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE HistoryEntry SET id = 'ELSEWHERE'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    // One edit goes through the store and one through the record. Both need the whole row first,
    // and neither may take effect when it cannot be read.
    store->updateRating(id, -1, QStringLiteral("schlecht"));
    read->set(&HistoryEntryFields::isFavorite, true);
    // A refused edit leaves nothing to save; otherwise a later save would write a record whose
    // texts were never read.
    EXPECT_FALSE(read->hasUnsavedChanges());
    EXPECT_EQ(read->stored().rating, 1) << "what was read stays";
    EXPECT_FALSE(read->stored().isFavorite);
    EXPECT_EQ(read->stored().smoothingPromptCipher, std::nullopt) << "unknown, not made up";
    EXPECT_EQ(read->processedText(), QString()) << "a text not read shows blank";
    EXPECT_FALSE(store->fetchEntry(id));
    ASSERT_TRUE(store->flush(std::chrono::seconds(10)));

    db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path_).constData(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // There is one row, so no id is needed. The rating must still be 1 and the prompt must still
    // be there.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rating, smoothingPromptCipher IS NOT NULL FROM HistoryEntry", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 1);
    EXPECT_EQ(sqlite3_column_int(statement, 1), 1);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// The ids the store's search finds for `query`, none when it did not answer.
std::optional<QSet<QUuid>> searched(HistoryStore& store, const QString& query) {
    // The empty second argument means that nobody cancels the search. The call waits for the
    // answer, so the tests see it as an ordinary result.
    return store.searchTexts(query, {}).get();
}

// The store searches the texts where they are stored, by the list's rules
// (canonical forms, folded case, marks count, one phrase), in every text and
// comparison variant; the application's name is the list's own to match. The
// same answers come for records appended this session, for records read at
// open (summaries) and for a history held in memory.
TEST_F(HistoryStoreTest, TheStoreSearchFindsWhatTheRecordsHoldByTheListsRules) {
    // Built once and used for both the file and the memory history, so all runs are compared
    // against the same texts.
    const auto records = [this] {
        std::vector<HistoryEntryInit> list;
        const auto text = [&](const QString& processed, const QString& raw) {
            HistoryEntryInit init;
            // Each record is a minute older than the one before, so the list has the order of this
            // vector.
            init.timestamp = now_.addSecs(-60 * static_cast<int>(list.size() + 1));
            init.processedText = processed;
            init.rawText = raw;
            return init;
        };
        list.push_back(text(QStringLiteral("Herr Müller kommt morgen"), QStringLiteral("x")));
        list.push_back(text(QStringLiteral("x"), QStringLiteral("Strasse und STRAßE")));
        auto named = text(QStringLiteral("nichts"), QStringLiteral("nichts"));
        // The query "müll" would match this name. That it must find just record 0 shows that the
        // store leaves names to the list.
        named.targetAppName = QStringLiteral("Müllabfuhr");
        list.push_back(named);
        auto full = fullDictation(now_.addSecs(-3600));
        // The main texts are replaced so that record 3 can be found only through its other texts,
        // such as the Layer 2 text, the correction and the variant.
        full.processedText = QStringLiteral("nichts");
        full.rawText = QStringLiteral("nichts");
        list.push_back(full);
        return list;
    }();
    // The numbers are positions in the records above. Case is ignored and a decomposed "ü" equals
    // the composed one, but "muller" finds nothing and neither do the right words in the wrong
    // order.
    const struct {
        QString query;
        std::vector<int> expected;
    } cases[] = {
        {QStringLiteral("müller"), {0}},
        {QStringLiteral("MÜLLER"), {0}},
        {QStringLiteral("muller"), {}},
        {QStringLiteral("mu\u0308ller"), {0}},
        {QStringLiteral("  herr müller\n"), {0}},
        {QStringLiteral("müller herr"), {}},
        {QStringLiteral("müll"), {0}}, // the application's name is not the store's to match
        {QStringLiteral("straße"), {1}},
        {QStringLiteral("layer zwei"), {3}},
        {QStringLiteral("korrektur vorher"), {3}},
        {QStringLiteral("kommentar vorher"), {3}},
        {QStringLiteral("bewertung"), {3}},
        {QStringLiteral("variante"), {3}},
        {QStringLiteral("geglättet"), {}}, // the Layer-3 output is not searched
    };
    // The store's answers, then the same from the records' texts in memory.
    const auto check = [&](HistoryStore& store, const std::vector<QUuid>& ids, const char* how) {
        // Used for each of the three histories. The positions are turned into the ids of that
        // history, because every entry built gets its own.
        SCOPED_TRACE(how);
        const auto expected = [&ids](const std::vector<int>& positions) {
            QSet<QUuid> found;
            for (const int i : positions) {
                found.insert(ids[static_cast<std::size_t>(i)]);
            }
            return found;
        };
        for (const auto& c : cases) {
            EXPECT_EQ(searched(store, c.query), expected(c.expected)) << c.query.toStdString();
        }
        // Noted between the two passes: the second one reads the texts from the records and could
        // load them whole, so asking later would say nothing about the store's search.
        const bool wholeBefore = store.entries().front()->isLoaded();
        for (const auto& c : cases) {
            EXPECT_EQ(HistoryComputations::textMatches(store.entries(), c.query), expected(c.expected))
                << "in memory: " << c.query.toStdString();
        }
        return wholeBefore;
    };
    std::vector<QUuid> ids;
    {
        auto store = open();
        for (const auto& init : records) {
            auto appended = std::make_shared<HistoryEntry>(init);
            ids.push_back(appended->id());
            store->append(appended);
        }
        // There is no flush before it, so the search must also cover appends that are still
        // waiting to be written.
        check(*store, ids, "appended, asked at once");
    }
    auto reopened = open();
    EXPECT_FALSE(check(*reopened, ids, "read at open")) << "the store's search read no record whole";

    // This history has no file, so the search has to answer from what the store holds in memory.
    auto memory = HistoryStore::loadInMemoryFallback(30, defaults_);
    ASSERT_TRUE(memory);
    std::vector<QUuid> memoryIds;
    for (const auto& init : records) {
        auto appended = std::make_shared<HistoryEntry>(init);
        memoryIds.push_back(appended->id());
        (*memory)->append(appended);
    }
    check(**memory, memoryIds, "in memory");
}

// Whatever was asked of the store before a search is what it searches: an
// append or an edit still queued, a change whose write failed (it is kept to
// be written), a change not handed to a save yet. A record whose row is gone
// is not found, and a search that is superseded answers nothing.
TEST_F(HistoryStoreTest, ASearchSeesEveryChangeAskedForBeforeIt) {
    QUuid gone;
    {
        // The first record in the file, which is why it can be addressed below by rowid 1.
        auto store = open();
        auto record = entry(now_.addSecs(-600), QStringLiteral("Weg damit"));
        gone = record->id();
        store->append(record);
    }
    auto store = open();
    auto first = entry(now_.addSecs(-60), QStringLiteral("Kaffee mit Milch"));
    store->append(first);
    EXPECT_EQ(searched(*store, QStringLiteral("kaffee")), QSet<QUuid>{first->id()}) << "append, then search";

    store->updateUserCorrection(first->id(), QStringLiteral("Kakao"), std::nullopt);
    EXPECT_EQ(searched(*store, QStringLiteral("kakao")), QSet<QUuid>{first->id()});
    // Replaces the correction without a flush in between. The search must go by the latest text
    // and no longer find the one before it.
    store->updateUserCorrection(first->id(), QStringLiteral("Tee"), std::nullopt);
    EXPECT_EQ(searched(*store, QStringLiteral("kakao")), QSet<QUuid>{}) << "the old correction is gone";
    EXPECT_EQ(searched(*store, QStringLiteral("tee")), QSet<QUuid>{first->id()});

    // Set on the record and not through the store, so no save has been asked for. The search has
    // to look at changes still held by the record.
    first->setRatingComment(QStringLiteral("Quark")); // not saved yet
    EXPECT_EQ(searched(*store, QStringLiteral("quark")), QSet<QUuid>{first->id()});
    EXPECT_TRUE(first->hasUnsavedChanges()) << "a search saves nothing";
    // Hands the comment to a save, so that the failing writes further down concern just the
    // changes made after this.
    store->saveAndNotify(QStringLiteral("test"));

    // Lets all earlier writes reach the file before the second connection changes it; a late one
    // would run into the triggers.
    ASSERT_TRUE(store->flush(std::chrono::minutes(1)));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path_).constData(), &db), SQLITE_OK);
    // The order matters: changing the id is itself an update and would be stopped by the second
    // trigger if that existed already.
    for (const char* sql :
         {"UPDATE HistoryEntry SET id = 'ELSEWHERE' WHERE rowid = 1",
          "CREATE TRIGGER failInsert BEFORE INSERT ON HistoryEntry BEGIN SELECT RAISE(ABORT, 'nein'); END",
          "CREATE TRIGGER failUpdate BEFORE UPDATE ON HistoryEntry BEGIN SELECT RAISE(ABORT, 'nein'); END"}) {
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    sqlite3_close(db);
    test::HistoryLogCapture log;
    // The query "kaffee" matches inside this word, so the search goes by parts of the text and not
    // by whole words.
    auto second = entry(now_, QStringLiteral("Milchkaffee"));
    store->append(second);
    store->updateUserCorrection(first->id(), QStringLiteral("Zucker"), std::nullopt);
    ASSERT_TRUE(store->flush(std::chrono::minutes(1)));
    // At least two failures, one for the insert and one for the update, are needed before the
    // checks below say anything about failed writes.
    ASSERT_GE(log.count(QStringLiteral("settings"), QStringLiteral("save failed")), 2) << "the writes failed";
    // The outer parentheses keep the comma between the ids from being taken as a separator of
    // macro arguments.
    EXPECT_EQ(searched(*store, QStringLiteral("kaffee")), (QSet<QUuid>{first->id(), second->id()}));
    EXPECT_EQ(searched(*store, QStringLiteral("zucker")), QSet<QUuid>{first->id()});
    EXPECT_EQ(searched(*store, QStringLiteral("tee")), QSet<QUuid>{}) << "the failed edit counts";

    EXPECT_EQ(searched(*store, QStringLiteral("weg damit")), QSet<QUuid>{}) << "its row is gone";
    // The record is still in the list from the opening. Its text was not in the summary and can no
    // longer be read, so it shows blank.
    const auto goneRecord = std::find_if(store->entries().begin(), store->entries().end(),
                                         [&](const auto& record) { return record->id() == gone; });
    ASSERT_NE(goneRecord, store->entries().end());
    EXPECT_EQ((*goneRecord)->processedText(), QString());

    // The check reports at once that the search is out of date. No value at all is returned, which
    // a caller can tell from an empty set of hits.
    EXPECT_EQ(store->searchTexts(QStringLiteral("kaffee"), [] { return true; }).get(), std::nullopt);
}

TEST_F(HistoryStoreTest, DeletionByDateCountsLikeEntryCountAndNumberingContinues) {
    auto store = open();
    QSet<QUuid> refreshed;
    // Keeps just the latest set, so the check below sees the ids from the deletion that came last.
    store->setOnEntriesRefreshed([&](const QSet<QUuid>& ids) { refreshed = ids; });
    std::vector<std::shared_ptr<HistoryEntry>> list;
    for (int i = 0; i < 3; ++i) {
        list.push_back(entry(now_.addDays(-i)));
        store->append(list.back());
    }
    // The time of the middle record. Count and deletion both take strictly older ones, so one
    // record goes and the one at the border stays.
    const QDateTime border = list[1]->timestamp();
    EXPECT_EQ(store->entryCount(border), 1);
    // No match is a success with 0, not an error; the dereference relies on a value being there.
    EXPECT_EQ(*store->deleteEntries(now_.addDays(-10)), 0);
    EXPECT_EQ(*store->deleteEntries(border), 1);
    EXPECT_EQ(store->entries().size(), 2u);
    // Two ids, as many as there are records left, and not the one that was deleted.
    EXPECT_EQ(refreshed.size(), 2u);
    EXPECT_EQ(*store->deleteAllEntries(), 2);
    EXPECT_EQ(*store->deleteAllEntries(), 0);
    EXPECT_TRUE(store->entries().empty());
    auto next = entry(now_);
    store->append(next);
    // Three numbers were used before. An emptied history does not start again at 1, so a number is
    // not given to two dictations.
    EXPECT_EQ(next->sequenceNumber(), 4u);
}

TEST_F(HistoryStoreTest, StatisticsFromTheList) {
    auto store = open();
    // With no records there is no oldest time to measure from, and the average must come out as 0
    // without a division by it.
    const HistoryStats empty = store->statistics();
    EXPECT_FALSE(empty.oldestTimestamp);
    EXPECT_EQ(empty.totalCount, 0);
    EXPECT_EQ(empty.perDayAvg, 0.0);
    EXPECT_TRUE(empty.topAppBundleIDs.isEmpty());

    // The words add up to 2 + 1 + 1 + 2 = 6. Two entries belong to org.a under different names,
    // and the newer name, "Neu", is the one shown.
    store->append(entry(now_.addSecs(-12 * 3600), QStringLiteral("ein zwei"), QStringLiteral("org.a"),
                        QStringLiteral("Alt")));
    store->append(
        entry(now_.addSecs(-3600), QStringLiteral("drei"), QStringLiteral("org.a"), QStringLiteral("Neu")));
    // Has no application name, so its id is shown instead. The entry after it has no application
    // at all and counts in the totals but not among the applications.
    store->append(entry(now_.addSecs(-1800), QStringLiteral("vier"), QStringLiteral("org.b")));
    store->append(entry(now_.addSecs(-60), QStringLiteral("fünf sechs")));
    const HistoryStats stats = store->statistics();
    EXPECT_EQ(stats.totalCount, 4);
    EXPECT_EQ(stats.totalWords, 6);
    EXPECT_EQ(stats.distinctAppCount, 2);
    EXPECT_EQ(stats.topAppBundleIDs, (QStringList{QStringLiteral("org.a"), QStringLiteral("org.b")}));
    EXPECT_EQ(stats.topAppDisplayNames, (QStringList{QStringLiteral("Neu"), QStringLiteral("org.b")}));
    EXPECT_DOUBLE_EQ(stats.perDayAvg, 4.0); // younger than a day: the count itself

    // The oldest entry was 12 hours old, so moving the clock by 15 days less 12 hours makes it
    // exactly 15 days. The open store must use the new time: 4 entries in 15 days are about 0.27 a
    // day.
    now_ = now_.addDays(15).addSecs(-12 * 3600); // oldest entry now 15 days old
    EXPECT_NEAR(store->statistics().perDayAvg, 4.0 / 15.0, 1e-9);
}

// An application's name is its newest record's, also when records come in
// older than the newest or at the same time as the record that named it.
TEST_F(HistoryStoreTest, AnApplicationKeepsItsNewestRecordsName) {
    auto store = open();
    // Appends one record for the same application and returns the name now shown for it, so each
    // line below checks the state after one more append.
    const auto named = [&](int minutesAgo, const QString& name) {
        store->append(
            entry(now_.addSecs(-60 * minutesAgo), QStringLiteral("wort"), QStringLiteral("org.a"), name));
        return store->statistics().topAppDisplayNames.value(0);
    };
    EXPECT_EQ(named(30, QStringLiteral("Mitte")), QStringLiteral("Mitte"));
    EXPECT_EQ(named(60, QStringLiteral("Älter")), QStringLiteral("Mitte"));
    // A record of equal time goes in behind the one already listed, so it is not the newest and
    // does not change the name.
    EXPECT_EQ(named(30, QStringLiteral("Gleichzeitig")), QStringLiteral("Mitte"));
    EXPECT_EQ(named(10, QStringLiteral("Neu")), QStringLiteral("Neu"));
    EXPECT_EQ(store->statistics().topAppBundleIDs, QStringList{QStringLiteral("org.a")});
    EXPECT_EQ(store->statistics().totalCount, 4);

    // A record at the top whose time was rewritten to an older one: the list
    // is out of order, and a record that goes in ahead of the named one is
    // the newer in the list even though its time is older.
    auto moved = entry(now_.addSecs(-60));
    // Has no application, so it cannot name one itself; it just stands at the top of the list.
    store->append(moved);
    moved->set(&HistoryEntryFields::timestamp, now_.addSecs(-3 * 3600));
    EXPECT_EQ(store->statistics().topAppDisplayNames.value(0), QStringLiteral("Neu"));
    // The top record now has a time three hours back, so a 20-minute-old one goes in before it and
    // therefore also before "Neu", which is 10 minutes old.
    EXPECT_EQ(named(20, QStringLiteral("Vorn")), QStringLiteral("Vorn"));
}

// The tiles' figures counted afresh from every record's whole row, as the
// tiles define them (applications of equal count in the order of their ids).
HistoryStats countedAfresh(const std::vector<std::shared_ptr<HistoryEntry>>& entries, const QDateTime& now) {
    HistoryStats stats;
    if (entries.empty()) {
        return stats;
    }
    // Taken from the end of the list and not by searching for the smallest time. The two differ
    // once a time has been rewritten, and the kept figures go by the list.
    stats.oldestTimestamp = entries.back()->timestamp();
    stats.totalCount = static_cast<qint64>(entries.size());
    // An ordered map, so the pairs copied from it below are sorted by id. The stable sort by count
    // then leaves equal counts in that order.
    std::map<QString, qint64> counts;
    std::map<QString, QString> names;
    for (const auto& entry : entries) {
        const HistoryEntryFields& row = entry->stored();
        stats.totalWords += row.wordCount;
        // An application id that is present but empty counts as an application of its own; only an
        // absent one is passed over.
        if (row.targetAppBundleID) {
            ++counts[*row.targetAppBundleID];
            if (row.targetAppName) {
                // Keeps the first name met. The list runs from newest to oldest, so that is the
                // newest record's name, and records without a name do not take it away.
                names.try_emplace(*row.targetAppBundleID, *row.targetAppName);
            }
        }
    }
    // Milliseconds divided by those of one day. Taking at least one day keeps a young history from
    // showing an inflated average: 4 entries in 12 hours give 4 and not 8.
    const double days = static_cast<double>(stats.oldestTimestamp->msecsTo(now)) / 86'400'000.0;
    stats.perDayAvg = static_cast<double>(stats.totalCount) / std::max(days, 1.0);
    stats.distinctAppCount = static_cast<qint64>(counts.size());
    std::vector<std::pair<QString, qint64>> ranked(counts.begin(), counts.end());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [id, count] : ranked) {
        stats.topAppBundleIDs << id;
        // Shows the id where no record of the application had a name.
        stats.topAppDisplayNames << names.try_emplace(id, id).first->second;
    }
    return stats;
}

// Compares figure by figure, so a failure says which one drifted and not merely that the two
// differ.
void expectSameFigures(const HistoryStats& kept, const HistoryStats& fresh) {
    EXPECT_EQ(kept.oldestTimestamp, fresh.oldestTimestamp);
    EXPECT_EQ(kept.totalCount, fresh.totalCount);
    EXPECT_EQ(kept.totalWords, fresh.totalWords);
    EXPECT_EQ(kept.distinctAppCount, fresh.distinctAppCount);
    EXPECT_EQ(kept.topAppBundleIDs, fresh.topAppBundleIDs);
    EXPECT_EQ(kept.topAppDisplayNames, fresh.topAppDisplayNames);
    EXPECT_DOUBLE_EQ(kept.perDayAvg, fresh.perDayAvg);
}

// A random run of what happens to a history: appends (older than the newest,
// at a time already listed, with and without an application or its name),
// deletions of one record and by date, re-transcriptions, late metadata and
// ratings, an application, its name, a text or a time rewritten, the store
// opened again (with an append while it reads). After every step the kept
// figures equal a fresh count, and so does the count of older records at
// every listed time and just after it.
TEST_F(HistoryStoreTest, KeptFiguresAlwaysEqualAFreshCount) {
    // Has both an absent application and one that is present but empty, as these are counted
    // differently.
    const std::vector<std::optional<QString>> apps{std::nullopt, QString(), QStringLiteral("org.a"),
                                                   QStringLiteral("org.b"), QStringLiteral("org.c")};
    const std::vector<std::optional<QString>> names{std::nullopt, QStringLiteral("Alpha"),
                                                    QStringLiteral("Beta"), QStringLiteral("Gamma")};
    // Fixed seeds make a failing run repeatable; the seed and the step are part of the failure
    // message.
    for (const unsigned seed : {63U, 64U, 65U, 66U, 67U}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Gives a number from 0 to n - 1. It must not be called with 0, where n - 1 would wrap
        // around to a huge value.
        const auto pick = [&](std::size_t n) {
            return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
        };
        path_ = dir_.file(QStringLiteral("figures-%1/history.store").arg(seed));
        auto store = open(0);
        // Needs a list that is not empty. It returns its own shared pointer, so the record lives
        // on after it has been deleted from the store.
        const auto listed = [&] { return store->entries().at(pick(store->entries().size())); };
        // Four-hour slots over 20 days, so that times repeat.
        const auto someTime = [&] {
            // About one time in four a listed time is taken exactly, to have equal times more
            // often than the slots alone would give.
            if (!store->entries().empty() && pick(4) == 0) {
                return listed()->timestamp();
            }
            return now_.addSecs(-4 * 3600 * static_cast<qint64>(pick(120)));
        };
        const auto someText = [&] {
            QStringList words;
            // Between 0 and 5 words, so texts without words are covered too.
            for (std::size_t i = pick(6); i > 0; --i) {
                words << QStringLiteral("wort");
            }
            return words.join(QLatin1Char(' '));
        };
        const auto append = [&] {
            store->append(entry(someTime(), someText(), apps[pick(apps.size())], names[pick(names.size())]));
        };
        std::shared_ptr<HistoryEntry> gone;
        // Changes the record behind the store's back, as a view may do, and then asks for a save.
        // The store has to bring its figures up to date from that.
        const auto edit = [&](const std::function<void(HistoryEntry&)>& change) {
            if (const auto record = store->fetchEntry(listed()->id())) {
                change(*record);
                store->saveAndNotify(QStringLiteral("test"));
            }
        };
        for (int step = 0; step < 80; ++step) {
            SCOPED_TRACE(step);
            // One to three actions happen between two checks, so the figures must also survive
            // changes that follow each other unobserved.
            for (std::size_t op = 1 + pick(3); op > 0; --op) {
                // An empty history can only be appended to; the other actions pick a listed record
                // and would have none to pick.
                const std::size_t kind = store->entries().empty() ? 0 : pick(12);
                switch (kind) {
                case 0:
                case 1:
                case 2:
                case 3:
                    append();
                    break;
                case 4:
                    // Kept beyond the deletion so that a later step can write to a record that the
                    // store no longer lists.
                    gone = listed();
                    ASSERT_TRUE(store->deleteEntry(gone->id()));
                    break;
                case 5:
                    // Checks that the deletion worked, not that it removed something; a time older
                    // than all records removes none.
                    ASSERT_TRUE(store->deleteEntries(someTime()));
                    break;
                case 6: {
                    // Carries just a new text. The list entry keeps its place and the word count
                    // has to follow the text.
                    HistoryEntryInit fresh;
                    fresh.processedText = someText();
                    store->applyRetranscription(listed()->id(), HistoryEntry(fresh));
                    break;
                }
                case 7:
                    store->mergeExtraMetadata(listed()->id(),
                                              {{QStringLiteral("latencyTotalMs"), QStringLiteral("80")}});
                    store->updateRating(listed()->id(), 1, std::nullopt);
                    break;
                case 8:
                    edit([&](HistoryEntry& record) {
                        record.set(&HistoryEntryFields::targetAppBundleID, apps[pick(apps.size())]);
                    });
                    break;
                case 9:
                    edit([&](HistoryEntry& record) {
                        record.set(&HistoryEntryFields::targetAppName, names[pick(names.size())]);
                    });
                    break;
                case 10:
                    // Times are rewritten in one of three such steps, texts in the others. A
                    // rewritten time leaves the list out of order, the hardest case for the
                    // counts.
                    if (pick(3) == 0) {
                        edit([&](HistoryEntry& record) {
                            record.set(&HistoryEntryFields::timestamp, someTime());
                        });
                    } else {
                        edit([&](HistoryEntry& record) { record.setProcessedText(someText()); });
                    }
                    if (gone) {
                        // A view still holding a deleted record writes to it.
                        gone->setProcessedText(someText());
                    }
                    break;
                default: {
                    // Closes the old store first, so that its writes are done before the file is
                    // read again.
                    store.reset();
                    auto opened = HistoryStore::open(path_, 0, defaults_, [this] { return now_; });
                    ASSERT_TRUE(opened);
                    store = std::move(*opened);
                    // In half of the runs a record is added before the read is joined, which then
                    // has to count both it and the stored ones.
                    if (pick(2) == 0) {
                        append();
                    }
                    // The tiles may ask while the read runs.
                    expectSameFigures(store->statistics(), countedAfresh(store->entries(), now_));
                    store->waitUntilLoaded();
                    break;
                }
                }
            }
            const auto& entries = store->entries();
            expectSameFigures(store->statistics(), countedAfresh(entries, now_));
            // One limit before all records and one after them, for the counts of none and of all.
            std::vector<QDateTime> cutoffs{now_.addYears(-1), now_.addSecs(1)};
            for (const auto& record : entries) {
                cutoffs.push_back(record->timestamp());
                // At a record's own time it must not be counted, one millisecond later it must;
                // the pair checks both sides of the strict comparison.
                cutoffs.push_back(record->timestamp().addMSecs(1));
            }
            for (const auto& cutoff : cutoffs) {
                // Walks through the whole list, so it stays right even when rewritten times have
                // left the list out of order.
                const auto older = std::count_if(entries.begin(), entries.end(), [&](const auto& record) {
                    return record->timestamp() < cutoff;
                });
                ASSERT_EQ(store->entryCount(cutoff), older)
                    << cutoff.toString(Qt::ISODateWithMs).toStdString();
            }
        }
    }
}

// The clear panel's count: strictly older records, at the list's ends,
// among equal times, as appended (in any order) and as read back.
TEST_F(HistoryStoreTest, EntryCountTakesTheStrictlyOlderRecords) {
    struct Case {
        const char* name;
        std::vector<int> minutesAgo; // in the order appended
        // In minutes before now_, so a larger number is an earlier limit.
        int cutoffMinutesAgo;
        int expected;
    };
    // For the last case the limit is 19 minutes back: the record of 30 minutes and the three of 20
    // are older, which makes 4. At a limit of exactly 20 minutes, the equal ones would not count.
    const Case cases[] = {
        {"empty", {}, 0, 0},
        {"all older", {10, 20, 30}, 5, 3},
        {"none older", {10, 20, 30}, 40, 0},
        {"cutoff at the newest", {10, 20, 10}, 10, 1},
        {"cutoff at the oldest", {30, 10, 30}, 30, 0},
        {"equal times at the cutoff", {20, 10, 20, 30, 20}, 20, 1},
        {"just after equal times", {30, 20, 20, 20, 10}, 19, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        path_ = dir_.file(QStringLiteral("count-%1/history.store").arg(QString::fromLatin1(c.name)));
        const QDateTime cutoff = now_.addSecs(-60 * c.cutoffMinutesAgo);
        {
            // Closed before the file is opened again below, so both counts are made on the same
            // records.
            auto store = open(0);
            for (const int minutes : c.minutesAgo) {
                store->append(entry(now_.addSecs(-60 * minutes)));
            }
            EXPECT_EQ(store->entryCount(cutoff), c.expected) << "as appended";
        }
        EXPECT_EQ(open(0)->entryCount(cutoff), c.expected) << "as read back";
    }

    // A record whose time was rewritten stays where it was: the count still
    // goes by the times.
    path_ = dir_.file(QStringLiteral("count-rewritten/history.store"));
    auto store = open(0);
    for (const int minutes : {10, 20, 30}) {
        store->append(entry(now_.addSecs(-60 * minutes)));
    }
    // The last record was 30 minutes old and now has the newest time, but it stays at the end of
    // the list.
    store->entries().back()->set(&HistoryEntryFields::timestamp, now_);
    // Only the record of 20 minutes is older than 15 minutes. Counting by position from the end
    // would also take the rewritten one and give 2.
    EXPECT_EQ(store->entryCount(now_.addSecs(-15 * 60)), 1);
    EXPECT_EQ(store->entryCount(now_.addSecs(1)), 3);
}

// The database's own view of one stored row, through a second connection.
struct StoredRow {
    // The -1 stands for a value that was not read. The query also gives -1 for an absent rating,
    // so a test should check found and use other ratings.
    bool found = false;
    std::int64_t favorite = -1;
    std::int64_t rating = -1;
};
StoredRow storedRow(const QString& path, const QUuid& id) {
    StoredRow row;
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT isFavorite, coalesce(rating, -1) FROM HistoryEntry WHERE id = ?", -1,
                       &statement, nullptr);
    // Rows are looked up by the id in upper case without braces; in another spelling the text
    // comparison would find nothing.
    const QByteArray key = id.toString(QUuid::WithoutBraces).toUpper().toUtf8();
    // SQLITE_TRANSIENT has SQLite copy the bytes, so the statement does not depend on the buffer
    // staying alive.
    sqlite3_bind_text(statement, 1, key.constData(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(statement) == SQLITE_ROW) {
        row = {true, sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1)};
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return row;
}

// While another connection holds the file, an append and the edits after it
// return at once with the list up to date; the writes follow in the order
// made once the file is free, and a flush tells whether they are done.
TEST_F(HistoryStoreTest, WritesWaitOnTheWorkerAndKeepTheirOrder) {
    auto store = open();
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path_).constData(), &holder), SQLITE_OK);
    // An exclusive transaction keeps the store's connection from writing until the commit below.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    test::HistoryLogCapture log;

    auto first = entry(now_.addSecs(-60), QStringLiteral("erster"));
    store->append(first);
    // Flag and rating of the first record are set twice with different values. Written in the
    // right order they end as 0 and 5; if the earlier edits came last, it would be 1 and 2.
    store->setEntryFavorite(first->id(), true);
    store->updateRating(first->id(), 2, std::nullopt);
    auto second = entry(now_, QStringLiteral("zweiter"));
    store->append(second);
    store->setEntryFavorite(first->id(), false);
    store->updateRating(first->id(), 5, std::nullopt);
    store->setEntryFavorite(second->id(), true);
    // The list has both records while nothing can be written, so it does not depend on the disk.
    ASSERT_EQ(store->entries().size(), 2u);
    EXPECT_EQ(store->entries().front(), second);
    EXPECT_FALSE(store->flush(std::chrono::milliseconds(50))); // the first write waits for the file
    EXPECT_FALSE(storedRow(path_, first->id()).found);

    // Ends the transaction and frees the file. The waiting writes can go on without being asked
    // again.
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    ASSERT_TRUE(store->flush(std::chrono::minutes(1)));
    // The writes waited for the file and did not give up, so no failure may have been logged.
    EXPECT_EQ(log.count(QStringLiteral("settings"), QStringLiteral("save failed")), 0);
    const StoredRow a = storedRow(path_, first->id());
    const StoredRow b = storedRow(path_, second->id());
    EXPECT_TRUE(a.found && b.found);
    EXPECT_EQ(a.favorite, 0);
    EXPECT_EQ(a.rating, 5);
    EXPECT_EQ(b.favorite, 1);
}

// Appends right before the store goes are all on disk after it: the store
// waits for its worker when it is destroyed.
TEST_F(HistoryStoreTest, NothingAppendedIsLostWhenTheStoreGoes) {
    std::vector<QUuid> ids;
    {
        // No flush on purpose: the end of the block must be enough to bring 50 appends and 50
        // edits to the file.
        auto store = open();
        for (int i = 0; i < 50; ++i) {
            auto next = entry(now_.addSecs(-i), QStringLiteral("Text %1").arg(i));
            store->append(next);
            // Alternates the flag, so a row written without its edit, or with a neighbour's, can
            // be told from a right one.
            store->setEntryFavorite(next->id(), i % 2 == 0);
            ids.push_back(next->id());
        }
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Asks the database itself and not a reopened store, so the result does not depend on the
        // store's reading.
        const StoredRow row = storedRow(path_, ids[i]);
        EXPECT_TRUE(row.found) << i;
        EXPECT_EQ(row.favorite, i % 2 == 0 ? 1 : 0) << i;
    }
}

// A store opened for later reads nothing until asked. Appends made before
// the read is taken stay in the list, in time order among the stored records,
// and numbering goes on from the larger of the saved counter and the file.
TEST_F(HistoryStoreTest, ALaterReadJoinsTheRecordsAppendedMeanwhile) {
    const QDateTime cutoff = now_.toLocalTime().addDays(-30);
    {
        auto store = open(0);
        // A minute past the limit of 30 days. It is written with retention 0 and must be gone
        // after the later opening with 30.
        store->append(entry(cutoff.addSecs(-60), QStringLiteral("abgelaufen")));
        store->append(entry(now_.addSecs(-3600), QStringLiteral("alt")));
        store->append(entry(now_.addSecs(-60), QStringLiteral("neuer")));
    }
    // Behind the file, which already has numbers up to 3. Going by the saved counter, the next
    // append would get 2, which is taken.
    defaults_.setInteger(lastSeq, 1);
    auto opened = HistoryStore::open(path_, 30, defaults_, [this] { return now_; });
    ASSERT_TRUE(opened);
    auto& store = **opened;
    EXPECT_FALSE(store.isLoaded());
    EXPECT_TRUE(store.entries().empty());
    // Its time lies between the two stored records, so the joined list is right only if the read
    // sorts it in and does not put it at either end.
    auto between = entry(now_.addSecs(-1800), QStringLiteral("dazwischen"));
    store.append(between);
    EXPECT_EQ(store.entries().size(), 1u);
    // Counts the signals, to show that the end of the read is announced once and not again.
    int loadedSignals = 0;
    QObject::connect(&store, &HistoryStore::loadedChanged, [&] { ++loadedSignals; });

    store.waitUntilLoaded();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(loadedSignals, 1);
    std::vector<QString> texts;
    for (const auto& e : store.entries()) {
        texts.push_back(e->processedText());
    }
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("neuer"), QStringLiteral("dazwischen"),
                                           QStringLiteral("alt")}));
    // The file's numbers were known before the read: "dazwischen" took 4.
    EXPECT_EQ(between->sequenceNumber(), 4u);
    EXPECT_EQ(store.sequenceCounter(), 4u);
    store.append(entry(now_));
    EXPECT_EQ(store.entries().front()->sequenceNumber(), 5u);
    // Waiting on a store that has finished reading returns without another signal.
    store.waitUntilLoaded();
    EXPECT_EQ(loadedSignals, 1);
    // The reference above is not to be used after this; the store is gone and its writes are on
    // disk.
    opened->reset();
    // Five records were appended in all, and the outdated one was removed.
    EXPECT_EQ(open(30)->entries().size(), 4u);
}

// A read keeps a text that repeats from row to row once and shares it
// among the records' summaries; every record still reads back exactly what was
// written: empty texts, absent ones, texts that never repeat (more of them
// than a column keeps), runs of equal texts in such a column, and texts
// that first repeat after many others.
TEST_F(HistoryStoreTest, ARepeatedTextIsReadOnceAndEveryRecordKeepsItsOwnValues) {
    constexpr int count = 600;
    // What each record was given, kept by id so that it can be compared whatever the order in the
    // list.
    struct Written {
        std::optional<QString> app;
        std::optional<QString> appName;
        QString engine;
        std::optional<QString> device;
        std::optional<QString> hotkey;
    };
    std::map<QUuid, Written> written;
    {
        auto store = open(0);
        for (int i = 0; i < count; ++i) {
            // The columns repeat differently: 600 different application ids, names that are
            // "Kate", empty or absent in turn, two engines, a device that is absent for the first
            // 500 records and then one of five, and hotkeys that come in pairs.
            Written row{QStringLiteral("org.beispiel.app-%1-ü").arg(i),
                        i % 3 == 0   ? std::optional<QString>(QStringLiteral("Kate"))
                        : i % 3 == 1 ? std::optional<QString>(QString(QLatin1String("")))
                                     : std::nullopt,
                        i % 2 == 0 ? QStringLiteral("whisper.cpp") : QStringLiteral("Parakeet-ä"),
                        i < 500 ? std::nullopt
                                : std::optional<QString>(QStringLiteral("Mikrofon %1").arg(i % 5)),
                        QStringLiteral("Taste %1").arg(i / 2)};
            auto record = entry(now_.addSecs(-i), QStringLiteral("Text %1").arg(i), row.app, row.appName);
            record->set(&HistoryEntryFields::engine, row.engine);
            record->set(&HistoryEntryFields::audioDeviceName, row.device);
            record->set(&HistoryEntryFields::hotkeyIdentifier, row.hotkey);
            written.emplace(record->id(), row);
            store->append(record);
        }
    }
    // Reads the file anew. The records written above are gone, so shared strings can come only
    // from this read.
    auto store = open(0);
    ASSERT_EQ(store->entries().size(), static_cast<std::size_t>(count));
    // Records with equal texts in a column hold one string.
    std::map<QString, const QChar*> shared;
    // Compares addresses, not contents. Equal texts with the same data pointer are one string held
    // several times, as QString shares its data until it is changed.
    const auto expectShared = [&](const std::optional<QString>& text) {
        ASSERT_TRUE(text);
        // Remembers the first address seen for a text; later records with that text are compared
        // with it.
        const auto [kept, first] = shared.try_emplace(*text, text->constData());
        EXPECT_EQ(kept->second, text->constData()) << qPrintable(*text);
    };
    for (const auto& record : store->entries()) {
        const auto& f = record->stored();
        const Written& row = written.at(record->id());
        EXPECT_EQ(f.targetAppBundleID, row.app);
        EXPECT_EQ(f.targetAppName, row.appName);
        EXPECT_EQ(f.engine, row.engine);
        EXPECT_EQ(f.audioDeviceName, row.device);
        EXPECT_EQ(f.hotkeyIdentifier, row.hotkey);
        EXPECT_EQ(f.locale, QStringLiteral("de_DE"));
        // The texts every record holds from the read are shared; the rest
        // of a row is read for the records asked for.
        if (const auto& name = record->summary().targetAppName; name && !name->isEmpty()) {
            expectShared(name);
        }
    }
    // "Kate" is the only name that is present and not empty, so exactly one text was compared;
    // more would mean that names got mixed up.
    EXPECT_EQ(shared.size(), 1u) << "one application name";
    // A change to one record's shared text stays its own.
    store->entries().front()->set(&HistoryEntryFields::locale,
                                  std::optional<QString>(QStringLiteral("en_GB")));
    // Changing a shared string gives the changed record its own, so the last record still has the
    // old value.
    EXPECT_EQ(store->entries().back()->stored().locale, QStringLiteral("de_DE"));
}

TEST_F(HistoryStoreTest, APerRunKeyLeavesAVersionOneHistoryOnDisk) {
    // Replaces the fixture's fixed key by one that lasts for this run only, with which nothing
    // lasting should be written.
    HistoryCryptoProvider::resetToEphemeralForTesting();
    // The database is built here directly and not by a store, so its directory has to be made
    // first.
    QDir().mkpath(dir_.file(QStringLiteral("support")));
    // An empty result means that the script ran without an error.
    ASSERT_TRUE(test::buildDatabase(path_, test::fixtureScript(1)).isEmpty());
    const QByteArray before = test::TempDir::read(path_);
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->isInMemory());
    // A missing lasting key is told apart from a damaged file, for which the kind is openFailed.
    EXPECT_EQ(store->openFailure()->kind, HistoryDatabaseError::Kind::keyUnavailable);
    // The old database must not be brought up to date either, as that would rewrite it under a key
    // that is gone after this run.
    EXPECT_EQ(test::TempDir::read(path_), before);
}

} // namespace
} // namespace wf
