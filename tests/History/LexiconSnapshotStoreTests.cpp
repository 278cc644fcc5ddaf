/*
 * Exercises LexiconSnapshotStore on real files in temporary directories. Snapshots go in through
 * upsert and are checked in the raw bytes and through a second store on the same path, so the
 * tests cover what reaches the disk and not just what is held in memory.
 */
#include "History/LexiconSnapshotStore.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(LexiconSnapshotStoreTest, KeepsTheFirstSnapshotPerHashInACompactSortedFile) {
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("nested/lexicon-snapshots.json"));
    auto store = LexiconSnapshotStore::loadOrSeed(path);
    store.upsert(QString(), 1, QStringLiteral("{}"));
    // An empty hash is ignored, and loading alone creates no file either.
    EXPECT_FALSE(QFile::exists(path));

    // "bb" goes in before "aa", so the order checked below can't come from insertion.
    store.upsert(QStringLiteral("bb"), 2, QStringLiteral("{\"url\":\"https://x/y\"}"));
    store.upsert(QStringLiteral("aa"), 1, QStringLiteral("[]"));
    const QByteArray written = test::TempDir::read(path);
    // Same hash with another count and payload: the first snapshot stays and the file keeps its
    // exact bytes.
    store.upsert(QStringLiteral("aa"), 9, QStringLiteral("[\"other\"]"));
    EXPECT_EQ(test::TempDir::read(path), written);
    EXPECT_EQ(store.snapshot(QStringLiteral("aa"))->entryCount, 1);

    EXPECT_TRUE(written.startsWith("{\"aa\":{\"createdAt\":\""));
    EXPECT_TRUE(written.contains("\"entryCount\":1,\"hash\":\"aa\",\"payloadJSON\":\"[]\"}"));
    // The payload is JSON inside a JSON string. Either spelling passes: slashes escaped once, or
    // already escaped in the payload and then escaped again.
    EXPECT_TRUE(written.contains("https:\\\\\\/\\\\\\/x\\\\\\/y") || written.contains("https:\\/\\/x\\/y"));
    EXPECT_FALSE(written.contains('\n'));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("\"createdAt\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\""))
            .match(QString::fromUtf8(written))
            .hasMatch());

    LexiconSnapshotStore reread(path);
    EXPECT_EQ(reread.snapshots(), store.snapshots());
    EXPECT_EQ(reread.snapshot(QStringLiteral("bb"))->payloadJSON,
              QStringLiteral("{\"url\":\"https://x/y\"}"));
    EXPECT_FALSE(reread.snapshot(QStringLiteral("cc")));
}

TEST(LexiconSnapshotStoreTest, UnusableFilesStartEmptyAndKeepTheirBytesAside) {
    // The last case is valid JSON, but its createdAt is no timestamp; that one field makes the
    // whole file unusable.
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"invalid", QByteArray("{not json")},
        {"wrong shape",
         QByteArray(
             "{\"h\":{\"hash\":\"h\",\"createdAt\":\"gestern\",\"entryCount\":1,\"payloadJSON\":\"\"}}")},
    };
    for (const auto& [name, bytes] : cases) {
        test::TempDir dir;
        const QString path = dir.write(QStringLiteral("lexicon-snapshots.json"), bytes);
        LexiconSnapshotStore store(path);
        EXPECT_TRUE(store.snapshots().empty()) << name;
        store.upsert(QStringLiteral("new"), 3, QStringLiteral("{}"));
        LexiconSnapshotStore reread(path);
        EXPECT_EQ(reread.snapshots().size(), 1u) << name;
        // An empty file has no bytes to keep, so no backup is expected of it. The check runs after
        // the upsert and leaves open whether loading or writing makes the copy.
        if (!bytes.isEmpty()) {
            EXPECT_EQ(test::TempDir::read(path + QStringLiteral(".bak-v-1")), bytes) << name;
        }
    }
}

} // namespace
} // namespace wf
