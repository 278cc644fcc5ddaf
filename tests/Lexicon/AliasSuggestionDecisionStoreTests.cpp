/*
 * Checks that a user's decisions on suggested aliases, whole rejections and single dismissed
 * variants, survive in a JSON file. Most tests follow the same path: prepare a file in a temporary
 * folder, open a store on it, change decisions, then compare the exact bytes on disk with what the
 * store holds in memory. A scripted clock makes the stored times predictable. Unreadable files and
 * failing writes are judged by the log record they leave and by what stays on disk or in memory.
 */
#include "Lexicon/AliasSuggestionDecisionStore.h"
#include "support/EventLog.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace wf;

namespace {

const QString fileName = QStringLiteral("alias-suggestion-decisions.json");

QDateTime utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

// A clock that hands out the given times in turn and then repeats the last.
AliasSuggestionDecisionStore::Clock clock(std::vector<QDateTime> times) {
    // The counter is shared through a pointer, so copies of the clock go on from the same
    // position, and the lambda can advance it although its own captures are constant. The list
    // must not be empty, because size() - 1 would wrap around.
    auto next = std::make_shared<std::size_t>(0);
    return [times = std::move(times), next] {
        const QDateTime time = times[std::min(*next, times.size() - 1)];
        ++*next;
        return time;
    };
}

// Sets the modification time three days back, so that a later rewrite shows even if it happens at
// once and with the same bytes. The file has to be open for that, and ReadWrite keeps its content
// where WriteOnly would cut it to nothing. A failed ASSERT leaves only this helper, not the
// calling test.
void makeOld(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-3), QFileDevice::FileModificationTime));
}

// Hidden files are included so that leftover temporary files show up too. Sorting by name gives
// the comparison a fixed order.
QStringList folderListing(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

TEST(AliasSuggestionDecisionStore, WritesCompactSortedFileThroughRejectDismissAndRestore) {
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("sub/") + fileName);
    auto store = std::make_unique<AliasSuggestionDecisionStore>(
        path,
        clock({utc("2026-03-01T10:15:00.750Z"), utc("2026-03-01T11:00:00Z"), utc("2026-03-01T12:00:00+02:00"),
               utc("2026-03-01T13:00:00Z"), utc("2026-03-01T14:00:00Z")}));

    // Rejecting sets the time anew, even to an earlier one: "alpha" goes from 11:00 to 10:00 UTC,
    // which is 12:00 at +02:00. Dismissing variants on an existing entry leaves its time alone.
    // Restoring removes the entry completely, so "mitte" is absent from the file.
    store->reject(QStringLiteral("zeta")); // 10:15:00 (fraction dropped)
    store->dismissVariants(QStringLiteral("alpha"), {QStringLiteral("kubanetes")}); // 11:00
    store->reject(QStringLiteral("alpha")); // 10:00 UTC: re-dated, variants kept
    store->dismissVariants(QStringLiteral("zeta"),
                           {QStringLiteral("zeder")}); // keeps 10:15 and the rejection
    store->reject(QStringLiteral("mitte"));
    store->restore(QStringLiteral("mitte"));

    const QByteArray expected =
        R"({"alpha":{"at":"2026-03-01T10:00:00Z","dismissedVariants":["kubanetes"],"rejected":true},)"
        R"("zeta":{"at":"2026-03-01T10:15:00Z","dismissedVariants":["zeder"],"rejected":true}})";
    EXPECT_EQ(test::TempDir::read(path), expected);

    // A fresh instance reads back exactly what the first one holds.
    const AliasSuggestionDecisionStore reread(path);
    // Comparing with the first store also proves that nothing finer than the file holds, such as
    // fractions of a second, stays behind in memory.
    EXPECT_EQ(reread.decisions(), store->decisions());
    EXPECT_EQ(reread.rejectedIDs(), (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("zeta")}));
}

TEST(AliasSuggestionDecisionStore, ReadsRejectionsAndDismissalsFromFile) {
    test::TempDir dir;
    // An entry with only a time counts as a rejection, whereas an explicit false does not. Unknown
    // keys are skipped. "emptyList" is neither rejected nor has variants, so it appears in neither
    // result below. Times with an offset are converted: 09:15 at +01:00 is 08:15 UTC.
    const QString path = dir.write(
        fileName,
        R"({"legacy":{"at":"2026-03-01T10:15:00Z"},)"
        R"("dismissed":{"at":"2026-03-01T10:15:00Z","rejected":false,"dismissedVariants":["Kuba","kuba"]},)"
        R"("both":{"at":"2026-03-01T09:15:00+01:00","rejected":true,"dismissedVariants":["x"],"note":"ignored"},)"
        R"("emptyList":{"at":"2026-03-01T10:15:00Z","rejected":false,"dismissedVariants":[]}})");
    const AliasSuggestionDecisionStore store(path);

    // Only "at": an earlier release's rejection.
    EXPECT_EQ(store.rejectedIDs(), (std::set<QString>{QStringLiteral("legacy"), QStringLiteral("both")}));
    EXPECT_EQ(store.dismissedVariantsByID(),
              (std::map<QString, std::set<QString>>{
                  {QStringLiteral("dismissed"), {QStringLiteral("Kuba"), QStringLiteral("kuba")}},
                  {QStringLiteral("both"), {QStringLiteral("x")}}}));
    EXPECT_EQ(store.decisions().at(QStringLiteral("both")).at, utc("2026-03-01T08:15:00Z"));
}

TEST(AliasSuggestionDecisionStore, DismissingMergesSortsAndKeepsCase) {
    test::TempDir dir;
    const QString path = dir.file(fileName);
    AliasSuggestionDecisionStore store(path, clock({utc("2026-03-01T10:15:00Z")}));

    // Variants are merged into the existing list, sorted, and a repeated one is stored once,
    // whatever order they arrive in.
    store.dismissVariants(QStringLiteral("k"), {QStringLiteral("B")});
    store.dismissVariants(QStringLiteral("k"), {QStringLiteral("A")});
    store.dismissVariants(QStringLiteral("k"), {QStringLiteral("A")});
    EXPECT_EQ(test::TempDir::read(path),
              R"({"k":{"at":"2026-03-01T10:15:00Z","dismissedVariants":["A","B"],"rejected":false}})");

    // Case matters, so "a" is a new variant beside "A". Sorting goes by character code, which puts
    // it behind "B".
    store.dismissVariants(QStringLiteral("k"), {QStringLiteral("a"), QStringLiteral("B")});
    const auto& decision = store.decisions().at(QStringLiteral("k"));
    EXPECT_EQ(decision.dismissedVariants,
              (std::vector<QString>{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("a")}));
    EXPECT_FALSE(decision.isReject());
    EXPECT_TRUE(store.rejectedIDs().empty());
}

TEST(AliasSuggestionDecisionStore, DismissingKeepsAnEarlierReleasesRejection) {
    test::TempDir dir;
    const QString path = dir.write(fileName, R"({"k":{"at":"2026-03-01T10:15:00Z"}})");
    AliasSuggestionDecisionStore store(path, clock({utc("2026-03-02T10:15:00Z")}));

    // The file never said "rejected", so the rejection was only implied by the lone time. Adding
    // variants must write it out as true, or it would be lost. The time also stays at the first of
    // March although the clock says the second.
    store.dismissVariants(QStringLiteral("k"), {QStringLiteral("kuba")});
    EXPECT_EQ(store.rejectedIDs(), std::set<QString>{QStringLiteral("k")});
    EXPECT_EQ(test::TempDir::read(path),
              R"({"k":{"at":"2026-03-01T10:15:00Z","dismissedVariants":["kuba"],"rejected":true}})");
}

TEST(AliasSuggestionDecisionStore, IgnoredCallsLeaveTheFileUntouched) {
    test::TempDir dir;
    const QString path = dir.write(fileName, R"({"k":{"at":"2026-03-01T10:15:00Z","rejected":true}})");
    // Equal bytes alone would not reveal a rewrite with the same content, so the file's age is
    // checked as well.
    makeOld(path);
    const QDateTime before = QFileInfo(path).lastModified();

    AliasSuggestionDecisionStore store(path);
    // None of these calls has anything to change: an unknown id, an empty id twice and an empty
    // list of variants.
    store.restore(QStringLiteral("unknown"));
    store.reject(QString());
    store.dismissVariants(QString(), {QStringLiteral("a")});
    store.dismissVariants(QStringLiteral("k"), {});

    EXPECT_EQ(QFileInfo(path).lastModified(), before);
    EXPECT_EQ(test::TempDir::read(path), R"({"k":{"at":"2026-03-01T10:15:00Z","rejected":true}})");
    EXPECT_EQ(store.rejectedIDs(), std::set<QString>{QStringLiteral("k")});
}

TEST(AliasSuggestionDecisionStore, UndecodableFileIsLoggedAtLoadAndMovedAsideBeforeTheNextWrite) {
    // One faulty entry is enough to refuse the whole file. A time is required and must be in ISO
    // form without fractions, and the optional fields must have the right type.
    const std::vector<QByteArray> unreadable{
        "not json at all",
        R"(["k"])",
        R"({"k":{"rejected":true}})",                 // no "at"
        R"({"k":{"at":"2026-03-01T10:15:00.250Z"}})", // fraction
        R"({"k":{"at":"2026-03-01 10:15:00"}})",      // no ISO form
        R"({"k":{"at":"2026-03-01T10:15:00Z","rejected":"yes"}})",
        R"({"k":{"at":"2026-03-01T10:15:00Z","dismissedVariants":[1]}})",
    };
    for (const QByteArray& bytes : unreadable) {
        SCOPED_TRACE(bytes.constData());
        test::TempDir dir;
        const QString path = dir.write(fileName, bytes);
        // Has to exist before the store, because the record is written while the file is being
        // loaded.
        test::EventLog log;

        AliasSuggestionDecisionStore store(path, clock({utc("2026-03-01T10:15:00Z")}));
        EXPECT_TRUE(store.decisions().empty());
        EXPECT_EQ(test::TempDir::read(path), bytes) << "reading alone never moves or changes the file";
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].value(QStringLiteral("logger")).toString(), QStringLiteral("settings"));
        EXPECT_EQ(records[0].value(QStringLiteral("message")).toString(),
                  fileName +
                      QStringLiteral(" nicht lesbar — ohne Entscheidungen gestartet; wird vor dem nächsten "
                                     "Schreiben gesichert als ") +
                      fileName + QStringLiteral(".bak-v-1"));

        // The first write moves the old bytes to the backup name before it creates the new file,
        // so the unreadable content is kept.
        store.reject(QStringLiteral("neu"));
        EXPECT_EQ(test::TempDir::read(dir.file(fileName + QStringLiteral(".bak-v-1"))), bytes);
        EXPECT_EQ(test::TempDir::read(path), R"({"neu":{"at":"2026-03-01T10:15:00Z","rejected":true}})");

        // Later writes just replace the fresh file; the backup stays as it is.
        store.restore(QStringLiteral("neu"));
        // Removing the last entry leaves an empty object, not a missing file.
        EXPECT_EQ(test::TempDir::read(path), "{}");
        // Two writes have happened by now, yet there is one backup and no leftover temporary file.
        EXPECT_EQ(folderListing(dir.path()), (QStringList{fileName, fileName + QStringLiteral(".bak-v-1")}));
    }
}

TEST(AliasSuggestionDecisionStore, FailedWriteIsLoggedAndMemoryKeepsTheChange) {
    test::TempDir dir;
    // An ordinary file takes the place of the parent folder, so the folder cannot be created and
    // the write fails whatever rights the test runs with.
    dir.write(QStringLiteral("blocker"), "a file where the folder should be");
    const QString path = dir.file(QStringLiteral("blocker/") + fileName);
    test::EventLog log;

    auto store = AliasSuggestionDecisionStore::loadOrSeed(path);
    store->reject(QStringLiteral("k"));

    EXPECT_EQ(store->rejectedIDs(), std::set<QString>{QStringLiteral("k")});
    const auto records = log.records();
    // Exactly one record: loading from a path that does not exist is a normal start and logs
    // nothing, so this one comes from the failed write.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].value(QStringLiteral("logger")).toString(), QStringLiteral("settings"));
    EXPECT_TRUE(records[0]
                    .value(QStringLiteral("message"))
                    .toString()
                    .startsWith(QStringLiteral("AliasSuggestionDecisionStore.persist failed: ")));
}

TEST(AliasSuggestionDecisionStore, LoadOrSeedUsesTheApplicationSupportFile) {
    // Redirects the user's data folder for the duration of the test and must come first, since
    // loadOrSeed without a path writes to the real location otherwise.
    test::ScopedXdgHome home;
    auto store = AliasSuggestionDecisionStore::loadOrSeed();
    store->reject(QStringLiteral("k"));
    EXPECT_TRUE(QFileInfo::exists(home.root().path() + QStringLiteral("/data/Wortfunk/") + fileName));
}
