/*
 * Checks how a history record seals its texts, counts words, reads metadata back and loads itself
 * from a row. The key installed in the provider decides what a record can open, so one test swaps
 * it midway to make stored text unreadable. Another starts from a summary and a row source that
 * fails at first, which shows when the full row is fetched. The last tests turn stored fields into
 * a row and back without a record or key.
 */
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryEntry.h"
#include "History/HistorySchema.h"
#include "HistoryTestSupport.h"

#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace wf {
namespace {

// Entries take no key as an argument and use the one the provider holds, so a fixed key must be in
// place before a test builds its first entry. The reset keeps a key swapped inside a test from
// reaching the next one.
class HistoryEntryTest : public ::testing::Test {
protected:
    void SetUp() override { HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey())); }
    void TearDown() override { HistoryCryptoProvider::resetToEphemeralForTesting(); }
};

TEST(HistoryEntryWordCountTest, CountsRunsWithoutWhiteSpace) {
    // Besides plain blanks and line breaks, the no-break space, the line separator and the
    // ideographic space end a word. A combining accent or an emoji skin tone does not, so the last
    // text has two words. The double blank in the third case adds no empty word, so the count
    // stays 3.
    const std::pair<QString, std::int64_t> cases[] = {
        {QString(), 0},
        {QStringLiteral(" \t\n\r\n "), 0},
        {QStringLiteral("eins  zwei drei"), 3},
        {QStringLiteral("eins\n zwei drei"), 3},
        {QStringLiteral("eins\u00a0zwei"), 2},
        {QStringLiteral("eins\u2028zwei\u3000drei"), 3},
        {QString(500, u'x'), 1},
        {QStringLiteral("e\u0301 👍🏽"), 2},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(HistoryEntry::computeWordCount(text), expected) << text.toStdString();
    }
}

TEST_F(HistoryEntryTest, ConstructorSealsTextsAndSetsCurrentDefaults) {
    HistoryEntryInit init;
    init.rawText = QStringLiteral("roh");
    init.processedText = QStringLiteral("Das ist fertig");
    init.subprocessedText = QStringLiteral("zwischen");
    init.lexiconHits =
        LexiconHits{{LexiconHits::Hit{QUuid::createUuid(), QStringLiteral("A"), QStringLiteral("a"), 1,
                                      QStringLiteral("layer2-replacer")}},
                    {},
                    {}};
    init.extraMetadata = HistoryMetadata{{QStringLiteral("k"), QStringLiteral("v")}};
    HistoryEntry entry(init);
    const auto& f = entry.stored();
    EXPECT_EQ(f.schemaVersion, 12);
    EXPECT_EQ(f.sequenceNumber, 0u);
    EXPECT_EQ(f.engine, QStringLiteral("unknown"));
    // Counted from the processed text "Das ist fertig"; the raw text "roh" would give 1.
    EXPECT_EQ(f.wordCount, 3);
    EXPECT_FALSE(f.rawTextCipher.contains("roh"));
    EXPECT_EQ(entry.rawText(), QStringLiteral("roh"));
    EXPECT_EQ(entry.processedText(), QStringLiteral("Das ist fertig"));
    EXPECT_EQ(entry.subprocessedText(), QStringLiteral("zwischen"));
    EXPECT_FALSE(f.userCorrectionCipher.has_value());
    EXPECT_FALSE(f.smoothingVariantsCipher.has_value());
    EXPECT_EQ(entry.lexiconHits(), init.lexiconHits);
    EXPECT_EQ(entry.extraMetadata(), init.extraMetadata);
}

TEST_F(HistoryEntryTest, OptionalAndStructuredFieldsStoreAbsentForNothing) {
    HistoryEntry entry(HistoryEntryInit{});
    entry.setSubprocessedText(QStringLiteral("x"));
    entry.setSubprocessedText(std::nullopt);
    EXPECT_FALSE(entry.stored().subprocessedTextCipher.has_value());
    EXPECT_EQ(entry.subprocessedText(), std::nullopt);

    // An empty list is stored as no value, not as a sealed empty list, and still reads back as an
    // empty list.
    entry.setSmoothingVariants({});
    EXPECT_FALSE(entry.stored().smoothingVariantsCipher.has_value());
    EXPECT_TRUE(entry.smoothingVariants().empty());
    const SmoothingVariant variant{
        QUuid::createUuid(), QStringLiteral("Apple"), QStringLiteral("Text"), 120, QStringLiteral("prompt"),
        std::nullopt,        QStringLiteral("tag")};
    entry.setSmoothingVariants({variant});
    ASSERT_EQ(entry.smoothingVariants().size(), 1u);
    EXPECT_EQ(entry.smoothingVariants().front(), variant);

    // Hits and metadata differ from variants: their getters return an optional, so storing an
    // empty object reads back as std::nullopt rather than as an empty one.
    entry.setLexiconHits(LexiconHits{});
    EXPECT_FALSE(entry.stored().lexiconHitsCipher.has_value());
    EXPECT_EQ(entry.lexiconHits(), std::nullopt);

    entry.setExtraMetadata(HistoryMetadata{});
    EXPECT_FALSE(entry.stored().extraMetadataJSON.has_value());
    EXPECT_EQ(entry.extraMetadata(), std::nullopt);

    // A stored field that cannot be opened reads as "" (texts) or empty (variants).
    entry.set(&HistoryEntryFields::subprocessedTextCipher, std::optional<QByteArray>(QByteArray("garbage")));
    entry.set(&HistoryEntryFields::smoothingVariantsCipher, std::optional<QByteArray>(QByteArray("garbage")));
    test::HistoryLogCapture log;
    // Holds if the optional contains an empty text. std::nullopt would fail here, so a damaged
    // field stays distinct from one that was never stored.
    EXPECT_EQ(entry.subprocessedText(), QString());
    EXPECT_TRUE(entry.smoothingVariants().empty());
}

TEST_F(HistoryEntryTest, ProcessedTextKeepsTheWordCountEvenWhenSealingIsImpossible) {
    HistoryEntry entry(HistoryEntryInit{});
    entry.setProcessedText(QStringLiteral("eins zwei"));
    EXPECT_EQ(entry.stored().wordCount, 2);
    const QByteArray sealed = entry.stored().processedTextCipher;
    EXPECT_TRUE(entry.textReadable());
    EXPECT_TRUE(HistoryEntry(HistoryEntryInit{}).textReadable()) << "an empty text is readable";
    HistoryCryptoProvider::install(HistoryCrypto(HistoryFieldKey{}));
    EXPECT_EQ(entry.processedText(), QString()); // another key cannot open it
    // textReadable() tells two blank results apart: text that is really empty, and text whose
    // stored bytes the current key cannot open.
    EXPECT_FALSE(entry.textReadable()) << "words that cannot be shown, not an empty text";
    EXPECT_EQ(entry.stored().processedTextCipher, sealed); // and the bytes stay
    EXPECT_EQ(HistoryEntry(HistoryEntryInit{}).stored().rawTextCipher.size(), 28);
}

TEST_F(HistoryEntryTest, ReleaseToInjectReadsASignedDecimalOnly) {
    // The whole text must be a number: a leading blank, a fraction or a lone sign gives no value.
    // 9223372036854775807 is the largest signed 64-bit value and is accepted; one more does not
    // fit and gives no value, instead of wrapping or being clamped.
    const std::pair<std::optional<QString>, std::optional<std::int64_t>> cases[] = {
        {QStringLiteral("1234"), 1234},
        {QStringLiteral("+15"), 15},
        {QStringLiteral("-7"), -7},
        {QStringLiteral(" 12"), std::nullopt},
        {QStringLiteral("1.5"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("-"), std::nullopt},
        {QStringLiteral("9223372036854775808"), std::nullopt},
        {QStringLiteral("9223372036854775807"), INT64_MAX},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        HistoryEntry entry(HistoryEntryInit{});
        // An empty text under the key and a missing key are separate cases. The else branch stores
        // some other key, so the metadata exists but lacks this one; the check after the loop
        // covers an entry without metadata.
        if (value) {
            entry.setExtraMetadata(HistoryMetadata{{QStringLiteral("latencyTotalMs"), *value}});
        } else {
            entry.setExtraMetadata(HistoryMetadata{{QStringLiteral("other"), QStringLiteral("1")}});
        }
        EXPECT_EQ(entry.releaseToInjectMs(), expected)
            << value.value_or(QStringLiteral("<none>")).toStdString();
    }
    EXPECT_EQ(HistoryEntry(HistoryEntryInit{}).releaseToInjectMs(), std::nullopt);
}

// Answers with an error until told to hand out the row it holds.
class FlakyRowSource : public HistoryRowSource {
public:
    // Has three outcomes: an error while failing, the row for a matching id, and no value for an
    // unknown id. The call is counted before the failure check, so refused reads count too.
    std::expected<std::optional<HistoryEntryFields>, QString> row(const QUuid& id) override {
        ++asked;
        if (failing) {
            return std::unexpected(QStringLiteral("database is locked"));
        }
        return id == fields.id ? std::optional(fields) : std::nullopt;
    }
    HistoryEntryFields fields;
    bool failing = true;
    int asked = 0;
};

TEST_F(HistoryEntryTest, ASummaryRecordReadsItsRowOnceAndRefusesChangesWhileItCannot) {
    HistoryEntryInit init;
    init.rawText = QStringLiteral("roh");
    init.processedText = QStringLiteral("fertig");
    init.smoothingPrompt = QStringLiteral("Prompt");
    init.rating = 1;
    const HistoryEntryFields fields = HistoryEntry(init).stored();
    auto source = std::make_shared<FlakyRowSource>();
    source->fields = fields;
    // The summary as the open reads it: its columns of the stored row.
    const auto& all = HistoryEntryFields::columnNames();
    const auto row = fields.toRow();
    const auto& names = HistoryEntrySummary::columnNames();
    const auto record = HistoryEntry::readSummary(
        [&](int i) {
            // The index counts summary columns while the row follows the full column list, so the
            // name is looked up to find the matching position. Each summary column must therefore
            // be a column of the full row too.
            const auto at = std::find(all.begin(), all.end(), names[static_cast<std::size_t>(i)]);
            return row[static_cast<std::size_t>(at - all.begin())];
        },
        source);

    EXPECT_EQ(record->id(), fields.id);
    EXPECT_EQ(record->summary().wordCount, 1);
    EXPECT_EQ(record->summary().rating, 1);
    EXPECT_EQ(source->asked, 0) << "the summary answers without the row";

    record->set(&HistoryEntryFields::rating, std::optional<std::int64_t>(-1));
    EXPECT_FALSE(record->hasUnsavedChanges()) << "no change without the whole row";
    EXPECT_EQ(record->stored().rating, 1);
    EXPECT_EQ(record->smoothingPrompt(), std::nullopt);
    EXPECT_EQ(record->processedText(), QString()) << "texts read blank while the row cannot be read";
    EXPECT_FALSE(record->isLoaded());

    source->failing = false;
    // The same call that had no effect above now works: an earlier failure is not remembered, and
    // the source is asked again.
    record->set(&HistoryEntryFields::rating, std::optional<std::int64_t>(-1));
    EXPECT_TRUE(record->hasUnsavedChanges());
    EXPECT_TRUE(record->isLoaded());
    EXPECT_EQ(record->smoothingPrompt(), QStringLiteral("Prompt"));
    EXPECT_EQ(record->processedText(), QStringLiteral("fertig"));
    EXPECT_EQ(record->summary().rating, -1);
    // The count is taken here rather than fixed as a number, since it includes the failed attempts
    // above. What matters is that it no longer grows once the row is loaded.
    const int asked = source->asked;
    EXPECT_EQ(record->rawText(), QStringLiteral("roh"));
    EXPECT_EQ(source->asked, asked) << "read once";
}

TEST(HistoryEntryRowTest, ColumnsMatchTheCurrentLayoutAndNonFiniteLevelsReadBack) {
    const auto& layout = HistorySchema::columns(HistorySchema::currentVersion);
    ASSERT_EQ(HistoryEntryFields::columnNames().size(), layout.size());
    for (std::size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(HistoryEntryFields::columnNames()[i], layout[i].name);
    }

    HistoryEntryFields fields;
    fields.peakDBFS = -std::numeric_limits<float>::infinity();
    fields.rmsDBFS = std::numeric_limits<float>::quiet_NaN();
    fields.layer3DiffRatio = 0.25;
    fields.postprocStages = QStringList{QStringLiteral("numbers"), QStringLiteral("punct")};
    fields.correctionTimestamp = QDateTime::fromMSecsSinceEpoch(1740823200123, QTimeZone::utc());
    fields.textKey = QStringLiteral("run");
    const auto back = HistoryEntryFields::fromRow(HistoryEntryFields::columnNames(), fields.toRow());
    EXPECT_EQ(back.textKey, fields.textKey);
    ASSERT_TRUE(back.peakDBFS && back.rmsDBFS);
    EXPECT_TRUE(std::isinf(*back.peakDBFS) && *back.peakDBFS < 0);
    // NaN is unequal to itself, so comparing with the original would fail even after a correct
    // round trip.
    EXPECT_TRUE(std::isnan(*back.rmsDBFS));
    EXPECT_EQ(back.layer3DiffRatio, 0.25);
    EXPECT_EQ(back.postprocStages, fields.postprocStages);
    EXPECT_EQ(back.correctionTimestamp, fields.correctionTimestamp);
    EXPECT_EQ(back.id, fields.id);
}

// Stage lists are stored as JSON text; every list reads back as written, the
// ones with quotes, backslashes or commas in a name included, and a stored
// text that is not a list of strings reads as none.
TEST(HistoryEntryRowTest, StageListsReadBackAsStoredAndMalformedOnesAsNone) {
    // The first list is empty and must come back as an empty list, not as no value. The fourth
    // starts with an empty name, which must not be dropped.
    const std::vector<QStringList> lists = {
        {},
        {QStringLiteral("numbers")},
        {QStringLiteral("numbers"), QStringLiteral("punct"), QStringLiteral("fillers")},
        {QString(), QStringLiteral("ä ö ü 👍")},
        {QStringLiteral("a,b"), QStringLiteral("[x]")},
        {QStringLiteral("say \"hi\""), QStringLiteral("back\\slash")},
    };
    const auto& names = HistoryEntryFields::columnNames();
    const auto stagesColumn = static_cast<std::size_t>(
        std::find(names.begin(), names.end(), QStringLiteral("postprocStages")) - names.begin());
    for (const QStringList& list : lists) {
        HistoryEntryFields fields;
        fields.postprocStages = list;
        const auto back = HistoryEntryFields::fromRow(names, fields.toRow());
        EXPECT_EQ(back.postprocStages, std::optional<QStringList>(list)) << list.join(u'|').toStdString();
    }
    // Some of these are not valid JSON, such as the unclosed bracket, the trailing comma and the
    // missing comma. Others parse well but are not a list of strings: a list with a number, an
    // object and a bare string.
    const char* const malformed[] = {"",    "[",          "[\"a\",]", "[\"a\" \"b\"]",
                                     "[1]", "{\"a\": 1}", "[\"a]",    "\"a\""};
    for (const char* text : malformed) {
        HistoryEntryFields fields;
        auto row = fields.toRow();
        row[stagesColumn] = QString::fromUtf8(text);
        EXPECT_EQ(HistoryEntryFields::fromRow(names, row).postprocStages, std::nullopt) << text;
    }
}

} // namespace
} // namespace wf
