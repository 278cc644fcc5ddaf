/*
 * Tests the model behind the forensic copy footer: its menu labels with sizes, the choose, confirm
 * and cancel steps, and the JSON it hands to the copy function. The fixture supplies services that
 * record copies and count snapshot lookups, plus a fake scheduler, so that confirmation times are
 * stepped through by hand. Sizes are computed once and kept, while a copy builds its record anew,
 * and several tests rest on that difference. The plain text helpers for byte sizes and for the
 * confirmation message are checked beside it.
 */
#include "Foundation/FakeScheduler.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryTestSupport.h"
#include "History/LexiconSnapshotStore.h"
#include "UI/History/ForensicFooterModel.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wf {
namespace {

using namespace std::chrono_literals;

class ForensicFooterModelTest : public ::testing::Test {
protected:
    // The provider is global to the process, so the key set here would carry over into later tests
    // if TearDown did not put an ephemeral one back.
    void SetUp() override { HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey())); }
    void TearDown() override { HistoryCryptoProvider::resetToEphemeralForTesting(); }

    // The optionals keep "nothing stored" apart from "stored but empty", which the tests on hash
    // and prompt depend on.
    static std::shared_ptr<HistoryEntry> entryWith(std::optional<QString> hash,
                                                   std::optional<QString> prompt = std::nullopt) {
        HistoryEntryInit init;
        init.rawText = QStringLiteral("hallo welt");
        init.processedText = QStringLiteral("Hallo Welt.");
        init.lexiconHash = std::move(hash);
        init.smoothingPrompt = std::move(prompt);
        return std::make_shared<HistoryEntry>(init);
    }

    // The lambdas capture the fixture, so a model built from these services must not outlive it.
    // The clock stands still, so records built at different moments read the same time and can be
    // compared by size.
    ForensicFooterModel::Services services() {
        ForensicFooterModel::Services out;
        out.scheduler = &scheduler;
        out.copyText = [this](const QString& text) { copies.push_back(text); };
        out.clock = [] { return QDateTime(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc()); };
        // Counts each request, also one for an unknown hash, so the tests can see when the model
        // asks at all. "h1" is the one hash that has a snapshot.
        out.lexiconSnapshot = [this](const QString& hash) -> std::optional<LexiconSnapshot> {
            ++lookups;
            if (hash != QStringLiteral("h1")) {
                return std::nullopt;
            }
            return LexiconSnapshot{hash, QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc()), 1,
                                   snapshotPayload};
        };
        return out;
    }

    test::FakeScheduler scheduler;
    std::vector<QString> copies;
    int lookups = 0;
    QString snapshotPayload = QStringLiteral(R"({"entries":[{"term":"Kubernetes"}]})");
};

// The unit changes at 1000, not 1024, and kilobytes are rounded to whole numbers: 1499 gives 1 KB,
// 1500 gives 2 KB. Thousands are grouped with a dot, so 2,500,000 bytes read "2.500 KB". Values
// below 1000, negative ones included, stay in bytes.
TEST(ForensicByteTextTest, BytesAndKilobytesOnly) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 Byte"},  {999, "999 Byte"}, {1000, "1 KB"},          {1499, "1 KB"},
        {1500, "2 KB"}, {14'200, "14 KB"}, {2'500'000, "2.500 KB"}, {-1, "-1 Byte"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(forensicByteText(bytes), QString::fromUtf8(text)) << bytes;
    }
}

TEST_F(ForensicFooterModelTest, SizesAreCountedOnceWithTheSnapshotForFullOnly) {
    const auto entry = entryWith(QStringLiteral("h1"));
    ForensicFooterModel model(entry, services());
    // Before the count the labels carry a placeholder, so the menu can be built without producing
    // a single record.
    for (const auto detail : ForensicCopyDetails::all()) {
        EXPECT_EQ(model.menuLabel(detail), ForensicCopyDetails::displayName(detail) + QStringLiteral(" · …"));
    }

    model.computeByteCountsIfNeeded();
    ASSERT_TRUE(model.byteCounts());
    // All three levels are counted with one lookup, since just the full level carries the
    // snapshot.
    EXPECT_EQ(lookups, 1);
    const auto counts = *model.byteCounts();
    ASSERT_EQ(counts.size(), 3U);
    // The kept size must equal the size of the record that would really be copied, otherwise the
    // menu promises a wrong amount.
    for (const auto& [detail, bytes] : counts) {
        EXPECT_EQ(bytes, model.record(detail).size());
        EXPECT_EQ(model.menuLabel(detail),
                  ForensicCopyDetails::displayName(detail) + QStringLiteral(" ≈ ") + forensicByteText(bytes));
    }
    EXPECT_TRUE(nlohmann::json::parse(model.record(ForensicCopyDetail::full).toStdString())
                    .contains("lexiconSnapshot"));
    EXPECT_FALSE(nlohmann::json::parse(model.record(ForensicCopyDetail::medium).toStdString())
                     .contains("lexiconSnapshot"));

    // A later change of the record leaves the counted sizes alone.
    entry->setUserCorrection(QString(5000, QLatin1Char('x')));
    // The entry has just grown by a 5000 character correction, so a second count would give other
    // numbers; equal counts prove that the call did nothing.
    model.computeByteCountsIfNeeded();
    EXPECT_EQ(*model.byteCounts(), counts);
    // One lookup comes from the count, one from the full record in the loop and one from the full
    // record parsed after it, so three in all. The medium and short records ask for nothing.
    EXPECT_EQ(lookups, 1 + 2); // the two record() calls above, none for the second count
}

TEST_F(ForensicFooterModelTest, NoSnapshotWithoutAHash) {
    // A missing hash and a present but empty one must behave alike: neither reaches the lookup,
    // and the full record leaves the key out instead of writing an empty value.
    for (const std::optional<QString>& hash : {std::optional<QString>{}, std::optional<QString>{QString()}}) {
        lookups = 0;
        ForensicFooterModel model(entryWith(hash), services());
        model.computeByteCountsIfNeeded();
        EXPECT_EQ(lookups, 0);
        EXPECT_FALSE(nlohmann::json::parse(model.record(ForensicCopyDetail::full).toStdString())
                         .contains("lexiconSnapshot"));
    }
}

TEST_F(ForensicFooterModelTest, ConfirmedCopyIsJsonAndTheLabelReturnsAfterTheConfirmationTime) {
    ForensicFooterModel model(entryWith(std::nullopt), services());
    model.choose(ForensicCopyDetail::shortForm);
    EXPECT_EQ(model.pending(), ForensicCopyDetail::shortForm);
    // Choosing merely marks a level as pending. Cancelling clears it before anything was copied,
    // and the trigger label never changed.
    model.cancel();
    EXPECT_FALSE(model.pending());
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(model.triggerLabel(), QStringLiteral("Forensik-JSON kopieren"));

    model.choose(ForensicCopyDetail::shortForm);
    model.confirm();
    EXPECT_FALSE(model.pending());
    ASSERT_EQ(copies.size(), 1U);
    const auto copied = nlohmann::json::parse(copies[0].toStdString());
    EXPECT_EQ(copied["detailTier"], "short");
    EXPECT_EQ(model.triggerLabel(), QStringLiteral("Kurz kopiert"));
    // The confirmation lasts 1200 ms: at 1199 it still stands, and one more millisecond brings the
    // normal label back.
    scheduler.advance(1199ms);
    EXPECT_EQ(model.triggerLabel(), QStringLiteral("Kurz kopiert"));
    scheduler.advance(1ms);
    EXPECT_EQ(model.triggerLabel(), QStringLiteral("Forensik-JSON kopieren"));

    // A second level within the time keeps its own confirmation.
    model.choose(ForensicCopyDetail::full);
    model.confirm();
    // The medium copy follows 500 ms after the full one. At 1500 ms the timer of the full copy,
    // due at 1200, has passed but must not clear the newer label. That label goes at 500 + 1200 =
    // 1700 ms.
    scheduler.advance(500ms);
    model.choose(ForensicCopyDetail::medium);
    model.confirm();
    scheduler.advance(1000ms);
    EXPECT_EQ(model.triggerLabel(), QStringLiteral("Mittel kopiert"));
    scheduler.advance(200ms);
    EXPECT_EQ(model.triggerLabel(), QStringLiteral("Forensik-JSON kopieren"));

    // Confirming with nothing pending copies nothing.
    model.confirm();
    // Short, full and medium were confirmed once each; the last confirm() had no pending level and
    // adds none.
    EXPECT_EQ(copies.size(), 3U);
}

TEST_F(ForensicFooterModelTest, FullCopyReadsTheSnapshotFileAtTheMomentOfCopying) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("lexicon-snapshots.json"));
    auto services = this->services();
    // Replaces the counting stub by the real lookup in a file, which does not exist yet at this
    // point.
    services.lexiconSnapshot = lexiconSnapshotsIn(file);
    ForensicFooterModel model(entryWith(QStringLiteral("h1")), services);
    model.computeByteCountsIfNeeded(); // no file yet: no snapshot

    // Written after the sizes were counted, so a snapshot in the copied JSON can only come from a
    // read made while copying.
    LexiconSnapshotStore::loadOrSeed(file).upsert(QStringLiteral("h1"), 1, snapshotPayload);
    model.choose(ForensicCopyDetail::full);
    model.confirm();
    ASSERT_EQ(copies.size(), 1U);
    const auto copied = nlohmann::json::parse(copies[0].toStdString());
    EXPECT_EQ(copied["lexiconSnapshot"]["payloadJSON"], snapshotPayload.toStdString());
    // The kept size was counted without the snapshot, so the real copy is larger than the menu
    // said. It is measured in UTF-8 because the counts are bytes, not characters.
    EXPECT_GT(copies[0].toUtf8().size(), model.byteCounts()->at(ForensicCopyDetail::full));
    EXPECT_FALSE(lexiconSnapshotsIn(file)(QStringLiteral("unbekannt")));
}

TEST_F(ForensicFooterModelTest, PromptButtonOnlyWithAStoredPrompt) {
    EXPECT_FALSE(ForensicFooterModel(entryWith(std::nullopt), services()).showsPromptButton());
    // A stored prompt counts even when it is empty; what matters is that the optional holds a
    // value.
    EXPECT_TRUE(ForensicFooterModel(entryWith(std::nullopt, QString()), services()).showsPromptButton());
}

TEST(ForensicCopyConfirmDetailTest, EachLevelSaysWhatItHoldsAndWarnsOfPlainText) {
    EXPECT_TRUE(forensicCopyConfirmDetail(ForensicCopyDetail::full)
                    .contains(QStringLiteral("kompletter Wörterbuch-Stand")));
    EXPECT_TRUE(forensicCopyConfirmDetail(ForensicCopyDetail::medium)
                    .startsWith(QStringLiteral("Kopiert wird die mittlere Stufe als JSON:\n")));
    EXPECT_TRUE(forensicCopyConfirmDetail(ForensicCopyDetail::full)
                    .contains(QStringLiteral("Vergleichs-Varianten des On-Device-Sprachmodells")));
    // Checked for every level, so a level added later must also end with the plain text warning.
    for (const auto detail : ForensicCopyDetails::all()) {
        // The variants are named for what this build compares with, no other platform's model.
        EXPECT_FALSE(forensicCopyConfirmDetail(detail).contains(QStringLiteral("Apple")));
        EXPECT_TRUE(forensicCopyConfirmDetail(detail).endsWith(
            QStringLiteral("\n\nInhalt liegt anschließend im Klartext in deiner Zwischenablage — vor dem "
                           "Weiterleiten kurz prüfen.")));
    }
}

} // namespace
} // namespace wf
