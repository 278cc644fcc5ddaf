/*
 * Checks which history entries are opened as records for alias mining: those whose correction can
 * be read and is not blank, in the order they were passed. A small helper makes entries at chosen
 * hours of one fixed day, and the tests compare the records with them.
 */
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryEntry.h"
#include "UI/Lexicon/HistoryAliasMiningRecords.h"

#include <gtest/gtest.h>

using namespace wf;

namespace {

std::shared_ptr<HistoryEntry> entry(const char* processed, std::optional<const char*> correction, int hour) {
    HistoryEntryInit init;
    init.timestamp = QDateTime(QDate(2026, 3, 1), QTime(hour, 0), Qt::UTC);
    init.processedText = QString::fromUtf8(processed);
    if (correction) {
        init.userCorrection = QString::fromUtf8(*correction);
    }
    return std::make_shared<HistoryEntry>(init);
}

} // namespace

TEST(HistoryAliasMiningRecords, OpensOnlyCorrectedEntriesInOrder) {
    const auto newest = entry("kubanetes läuft", "Kubernetes läuft", 12);
    const auto uncorrected = entry("nur diktiert", std::nullopt, 11);
    // This correction is set but holds only whitespace, which counts the same as none.
    const auto blank = entry("leer korrigiert", " \n", 10);
    const auto oldest = entry("wir nutzen kubanetes", "wir nutzen Kubernetes", 9);

    const auto records = HistoryAliasMiningRecords::open({newest, uncorrected, blank, oldest});

    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id, newest->id());
    EXPECT_EQ(records[0].timestamp, newest->timestamp());
    EXPECT_EQ(records[0].processedText, QStringLiteral("kubanetes läuft"));
    EXPECT_EQ(records[0].correction, QStringLiteral("Kubernetes läuft"));
    EXPECT_EQ(records[1].id, oldest->id());
}

TEST(HistoryAliasMiningRecords, FieldsSealedUnderAnotherKeyReadAsEmpty) {
    const auto sealedEarlier = entry("kubanetes läuft", "Kubernetes läuft", 12);
    // The entry has to exist before this call: its fields are sealed under the key that is
    // replaced here, and reading them with the new one fails.
    HistoryCryptoProvider::resetToEphemeralForTesting();

    const auto records = HistoryAliasMiningRecords::open({sealedEarlier});
    // The correction cannot be opened, so the entry counts as uncorrected.
    EXPECT_TRUE(records.empty());
}
