/*
 * Checks how the model inventory is read from and written to one JSON file, and when its observers
 * are told of a change. The tests run a store on a path in a temporary folder, then compare three
 * views of the same data: the bytes on disk, the result of the static `loadFromDisk`, and the copy
 * in memory that `inventory()` returns. These views can differ for a while, as after an update
 * from another thread or a failed save, so the tests choose deliberately which one they read.
 */
#include "Models/ModelInventoryStore.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace wf {
namespace {

// QCoreApplication keeps references to `argc` and `argv`, so these are static and outlive the
// call. Only one application object may exist per process; an existing one is used as it is, and
// one created here is kept for the later tests.
void ensureApp() {
    static int argc = 1;
    static char name[] = "models_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

class InventoryStore : public ::testing::Test {
protected:
    void SetUp() override { ensureApp(); }
    QString path() const { return dir.file(QStringLiteral("settings/models-inventory.json")); }
    test::TempDir dir;
};

TEST_F(InventoryStore, MissingFileIsTheEmptyInventoryAndWritesNothing) {
    ModelInventoryStore store(path());
    EXPECT_EQ(store.inventory(), ModelInventory::empty());
    EXPECT_EQ(store.load(), ModelInventory::empty());
    EXPECT_FALSE(QFile::exists(path()));
}

// The backup suffix carries the schema version found in the file, and 0 when none can be read. A
// file with version 1 is still unusable when an entry breaks the schema, hence `.bak-v1`.
TEST_F(InventoryStore, UnusableFilesAreMovedAsideUnderTheirVersion) {
    struct Case {
        const char* name;
        QByteArray content;
        const char* backup;
    };
    const std::vector<Case> cases{
        {"other version", R"({"schemaVersion":2,"engines":{}})", ".bak-v2"},
        {"not JSON", "garbage", ".bak-v0"},
        {"no version", R"({"engines":{}})", ".bak-v0"},
        {"entry without verified",
         R"({"schemaVersion":1,"engines":{"whisperLargeV3":{},"parakeetTdtV3":{"verified":true}}})",
         ".bak-v1"},
        {"missing speech entry", R"({"schemaVersion":1,"engines":{"whisperLargeV3":{"verified":true}}})",
         ".bak-v1"},
        {"malformed date",
         R"({"schemaVersion":1,"engines":{"whisperLargeV3":{"verified":true,"installedAt":"yesterday"},"parakeetTdtV3":{"verified":false}}})",
         ".bak-v1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases end in `.bak-v0`, so each gets its own folder and can't meet the backup of
        // another.
        test::TempDir local;
        const QString file = local.write(QStringLiteral("models-inventory.json"), c.content);
        EXPECT_EQ(ModelInventoryStore::loadFromDisk(file), ModelInventory::empty());
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_EQ(test::TempDir::read(file + QLatin1String(c.backup)), c.content);
    }
}

// Unknown keys such as "extra", a null hash and an absent "vad" are all accepted, unlike an absent
// speech entry, which makes the file unusable.
TEST_F(InventoryStore, ReadsVersionOneWithOptionalVadAndNulls) {
    const QByteArray content = R"({"schemaVersion":1,"extra":1,"engines":{
        "whisperLargeV3":{"verified":true,"pinnedHash":"ab","encoderHash":null,"installedAt":"2026-01-31T09:15:00Z"},
        "parakeetTdtV3":{"verified":false}}})";
    dir.write(QStringLiteral("settings/models-inventory.json"), content);
    ModelInventoryStore store(path());
    const ModelInventory inventory = store.inventory();
    EXPECT_TRUE(inventory.whisperLargeV3.verified);
    EXPECT_EQ(inventory.whisperLargeV3.pinnedHash, QStringLiteral("ab"));
    EXPECT_FALSE(inventory.whisperLargeV3.encoderHash);
    EXPECT_EQ(inventory.whisperLargeV3.installedAt, QDateTime(QDate(2026, 1, 31), QTime(9, 15), Qt::UTC));
    EXPECT_EQ(inventory.entry(LocalSTTEngine::parakeetTdtV3), ModelInventoryEntry::empty());
    EXPECT_EQ(inventory.vad, ModelInventoryEntry::empty());

    // The next save writes "vad" with only "verified".
    store.save(inventory);
    const auto written = nlohmann::json::parse(test::TempDir::read(path()).toStdString());
    EXPECT_EQ(written["engines"]["vad"], nlohmann::json({{"verified", false}}));
}

TEST_F(InventoryStore, SavesCompactSortedWithOptionalKeysOnlyWhenPresent) {
    ModelInventoryStore store(path());
    ModelInventory inventory;
    // The 700 ms are cut, not rounded: 12:00:05.700 is written as 12:00:05Z. The absent third
    // value, `encoderHash`, leaves no key at all rather than a null.
    inventory.parakeetTdtV3 = {true, QStringLiteral("cafe"), std::nullopt,
                               QDateTime(QDate(2026, 2, 1), QTime(12, 0, 5, 700), Qt::UTC)};
    store.save(inventory);
    EXPECT_EQ(
        test::TempDir::read(path()),
        QByteArray(R"({"engines":{"parakeetTdtV3":{"installedAt":"2026-02-01T12:00:05Z","pinnedHash":"cafe",)"
                   R"("verified":true},"vad":{"verified":false},"whisperLargeV3":{"verified":false}},)"
                   R"("schemaVersion":1})"));
}

// Each thread changes a different entry of the same file. An update that started from an old copy
// would write back the other entries as they were and undo a neighbour's change.
TEST_F(InventoryStore, UpdatesStartFromTheFileAndConcurrentOnesAllLand) {
    ModelInventoryStore store(path());
    std::thread a([&] {
        store.updateEntry(LocalSTTEngine::whisperLargeV3, [](ModelInventoryEntry& e) { e.verified = true; });
    });
    std::thread b([&] {
        store.updateEntry(LocalSTTEngine::parakeetTdtV3, [](ModelInventoryEntry& e) { e.pinnedHash = "p"; });
    });
    std::thread c([&] { store.updateVadEntry([](ModelInventoryEntry& e) { e.verified = true; }); });
    a.join();
    b.join();
    c.join();
    const ModelInventory onDisk = ModelInventoryStore::loadFromDisk(path());
    EXPECT_TRUE(onDisk.whisperLargeV3.verified);
    EXPECT_EQ(onDisk.parakeetTdtV3.pinnedHash, QStringLiteral("p"));
    EXPECT_TRUE(onDisk.vad.verified);

    // Off the main thread the publication arrives by a queued hop.
    EXPECT_NE(store.inventory(), onDisk);
    QCoreApplication::processEvents();
    EXPECT_EQ(store.inventory(), onDisk);
}

TEST_F(InventoryStore, PublishesOnlyChangesAndEvenAfterAFailedSave) {
    ModelInventoryStore store(path());
    int changes = 0;
    QObject::connect(&store, &ModelInventoryStore::inventoryChanged, [&] { ++changes; });
    // Saving the value the store already holds emits no signal. The counter is therefore still 0
    // when the second store joins it, and the 1 expected below comes from that store alone.
    store.save(ModelInventory::empty());
    EXPECT_EQ(changes, 0);

    // The settings "folder" is a file: the write fails, observers still see the change.
    test::TempDir blocked;
    blocked.write(QStringLiteral("settings"), "not a folder");
    ModelInventoryStore broken(blocked.file(QStringLiteral("settings/models-inventory.json")));
    QObject::connect(&broken, &ModelInventoryStore::inventoryChanged, [&] { ++changes; });
    ModelInventory changed;
    changed.vad.verified = true;
    broken.save(changed);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(broken.inventory(), changed);
    EXPECT_FALSE(QFile::exists(blocked.file(QStringLiteral("settings/models-inventory.json"))));
}

} // namespace
} // namespace wf
