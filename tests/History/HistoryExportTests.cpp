/*
 * Pins the export of history entries, first as whole documents against committed files and then
 * one rule at a time: range limits, redaction, CSV quoting and the reduced single-entry copies.
 * Batch exports go through a request that picks and orders the entries, while the single-entry
 * copy takes one record and a detail level. A fixed stamp supplies the time and app version, and a
 * fixed key seals and opens the texts, so the output does not depend on the run.
 */
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryExporter.h"
#include "HistoryExportFixture.h"
#include "HistoryTestSupport.h"

#include <QJsonDocument>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wf {
namespace {

using Entries = HistoryExporter::Entries;

// Holds what the tests share. The key has to be installed before an entry is built, since its
// texts are sealed at that moment.
class HistoryExportTest : public ::testing::Test {
protected:
    void SetUp() override { HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey())); }
    void TearDown() override { HistoryCryptoProvider::resetToEphemeralForTesting(); }

    static nlohmann::json parse(const QByteArray& bytes) {
        auto json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << bytes.toStdString();
        return json;
    }

    // Builds a small record whose time, sequence number and word count are chosen separately, so a
    // test can tell which of them an export goes by.
    static std::shared_ptr<HistoryEntry> make(const QDateTime& at, std::uint64_t seq,
                                              std::int64_t words = 1) {
        HistoryEntryInit init;
        init.timestamp = at;
        init.sequenceNumber = seq;
        init.processedText = QStringLiteral("w").repeated(1);
        auto entry = std::make_shared<HistoryEntry>(init);
        // Set after construction, because the constructor counts the text itself and would find 1
        // for "w".
        entry->set(&HistoryEntryFields::wordCount, words);
        return entry;
    }

    static std::vector<std::uint64_t> seqs(const Entries& list) {
        std::vector<std::uint64_t> out;
        for (const auto& e : list) {
            out.push_back(e->sequenceNumber());
        }
        return out;
    }

    // Version 2.0.1 differs from the 1.4.0 stored in the first fixture record, so a mix-up of the
    // two would show.
    const HistoryExportStamp stamp_{test::exportFixtureNow(), QStringLiteral("2.0.1")};
    const QDateTime t0_ = QDateTime(QDate(2025, 3, 3), QTime(10, 0), QTimeZone::utc());
};

TEST_F(HistoryExportTest, GoldenDocumentsOverTheFixtureSet) {
    const auto entries = test::exportFixtureEntries();
    const HistoryExportRequest range{QDateTime(QDate(2025, 3, 3), QTime(0, 0), QTimeZone::utc()),
                                     QDateTime(QDate(2025, 3, 3), QTime(23, 59, 59), QTimeZone::utc()),
                                     HistoryExportFormat::json, HistoryExportPrivacy::full};
    struct Case {
        const char* file;
        HistoryExportFormat format;
        HistoryExportPrivacy privacy;
    };
    const Case cases[] = {
        {"export-full.json", HistoryExportFormat::json, HistoryExportPrivacy::full},
        {"export-redacted.json", HistoryExportFormat::json, HistoryExportPrivacy::redacted},
        {"export-full.csv", HistoryExportFormat::csv, HistoryExportPrivacy::full},
        {"export-redacted.csv", HistoryExportFormat::csv, HistoryExportPrivacy::redacted},
        {"export-full.md", HistoryExportFormat::markdown, HistoryExportPrivacy::full},
        {"export-redacted.md", HistoryExportFormat::markdown, HistoryExportPrivacy::redacted},
        {"export.txt", HistoryExportFormat::txt, HistoryExportPrivacy::full},
    };
    for (const auto& c : cases) {
        auto request = range;
        request.format = c.format;
        request.privacy = c.privacy;
        const QString diff = test::compareWithGolden(
            QString::fromLatin1(c.file), HistoryExporter::exportEntries(entries, request, stamp_));
        EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
    }
    const std::pair<const char*, ForensicCopyDetail> forensic[] = {
        {"forensic-full.json", ForensicCopyDetail::full},
        {"forensic-medium.json", ForensicCopyDetail::medium},
        {"forensic-short.json", ForensicCopyDetail::shortForm},
    };
    const LexiconSnapshot snapshot{QStringLiteral("abc123"),
                                   QDateTime(QDate(2025, 3, 1), QTime(7, 0), QTimeZone::utc()), 2,
                                   QStringLiteral("[{\"term\":\"README\"}]")};
    for (const auto& [file, detail] : forensic) {
        const QString diff = test::compareWithGolden(
            QString::fromLatin1(file), HistoryExporter::exportSingleEntryJSON(*entries[0], snapshot, detail,
                                                                              stamp_.now, stamp_.appVersion));
        EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
    }
}

TEST_F(HistoryExportTest, JsonNumbersSlashesAndNonFiniteValues) {
    const auto entries = test::exportFixtureEntries();
    const QByteArray bytes = HistoryExporter::exportEntries(
        entries,
        HistoryExportRequest{t0_.addDays(-1), t0_.addDays(1), HistoryExportFormat::json,
                             HistoryExportPrivacy::full},
        stamp_);
    const QString text = QString::fromUtf8(bytes);
    // The text is searched rather than the parsed value, because parsing would hide the number
    // form, the blanks around the colon and the escaped slash.
    EXPECT_TRUE(text.contains(QStringLiteral("\"rmsDBFS\" : -23.4,")));
    // A whole number loses its fraction: 3.0 is written as 3.
    EXPECT_TRUE(text.contains(QStringLiteral("\"audioDurationSec\" : 3,")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"peakDBFS\" : null,")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"vadMaxSpeechProb\" : null,")));
    // The C++ literal stands for docs\/readme: a slash in a text is written with a backslash
    // before it, which JSON allows. Two lines down, the plain form must be missing from the whole
    // document.
    EXPECT_TRUE(text.contains(QStringLiteral("docs\\/readme")));
    EXPECT_TRUE(text.contains(QStringLiteral("Grüße")));
    EXPECT_FALSE(text.contains(QStringLiteral("docs/readme")));
    // The finite peak of the second record is its shortest single-precision form.
    EXPECT_TRUE(text.contains(QStringLiteral("\"peakDBFS\" : -3.5,")));
    const auto json = parse(bytes);
    EXPECT_EQ(json["entryCount"], 3);
    // The number of the export layout, which is separate from the 12 that a stored row carries and
    // from the 2 of the single-entry copy.
    EXPECT_EQ(json["schemaVersion"], 5);
    EXPECT_EQ(json["appVersion"], "2.0.1");
    EXPECT_EQ(json["exportedAt"], "2025-03-04T09:15:02.123Z");
    // Members come out in byte order of their keys.
    std::vector<std::string> keys;
    // The ordered variant keeps members as they stand in the bytes; the default json type sorts
    // its keys and would pass whatever order was written.
    const auto ordered = nlohmann::ordered_json::parse(bytes.toStdString());
    for (auto it = ordered.begin(); it != ordered.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "entries", "entryCount", "exportedAt", "privacy",
                                              "rangeFrom", "rangeTo", "schemaVersion"}));
    for (const auto& entry : json["entries"]) {
        // Derived figures such as the prompt length, and the sequence number, are left out of a
        // batch export.
        for (const char* key : {"promptLen", "fillerDensity", "adaptiveEnabled", "adaptiveActivations",
                                "adaptiveLexiconTerms", "sequenceNumber"}) {
            EXPECT_FALSE(entry.contains(key)) << key;
        }
    }
    EXPECT_EQ(json["entries"][0]["rating"], "0");
    EXPECT_EQ(json["entries"][1]["rating"], "Negativ");
    EXPECT_EQ(json["entries"][2]["rating"], "Positiv");
}

TEST_F(HistoryExportTest, DateRangeFilterIsInclusiveToTheMillisecond) {
    const auto atFrom = make(t0_, 1);
    const auto atTo = make(t0_.addSecs(60), 2);
    const auto after = make(t0_.addSecs(60).addMSecs(1), 3);
    const auto before = make(t0_.addMSecs(-1), 4);
    const auto middle = make(t0_.addSecs(30), 5);
    // In neither time nor sequence order. The first case expects 1, 5, 2, which is the order of
    // the times, so sorting goes by timestamp and not by sequence number.
    const Entries all{after, atTo, middle, before, atFrom};
    struct Case {
        QDateTime from;
        QDateTime to;
        std::vector<std::uint64_t> expected;
    };
    // Moving both bounds inwards by 1 ms drops the records on the edges and leaves 5. A start
    // after the end gives nothing, and equal bounds still match a record at that very millisecond.
    const Case cases[] = {
        {t0_, t0_.addSecs(60), {1, 5, 2}},
        {t0_.addMSecs(1), t0_.addSecs(60).addMSecs(-1), {5}},
        {t0_.addSecs(60), t0_, {}},
        {t0_.addMSecs(-1), t0_.addMSecs(-1), {4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seqs(HistoryExporter::filter(all, c.from, c.to)), c.expected);
    }
}

TEST_F(HistoryExportTest, SequenceFilterCursorAndLimit) {
    Entries all;
    for (std::uint64_t seq = 50; seq > 40; --seq) { // 41…50, newest first like the store
        all.push_back(make(t0_.addSecs(static_cast<qint64>(seq)), seq));
    }
    struct Case {
        std::optional<std::uint64_t> since;
        std::optional<std::int64_t> limit;
        std::vector<std::uint64_t> expected;
    };
    // The cursor is exclusive: since 41 starts at 42. A limit keeps the newest entries but returns
    // them oldest first, so 3 out of 41 to 50 gives 48, 49, 50. Zero and negative limits mean no
    // limit, and a cursor at the last number gives an empty list.
    const Case cases[] = {
        {41, std::nullopt, {42, 43, 44, 45, 46, 47, 48, 49, 50}},
        {std::nullopt, std::nullopt, {41, 42, 43, 44, 45, 46, 47, 48, 49, 50}},
        {40, 3, {48, 49, 50}},
        {40, 0, {41, 42, 43, 44, 45, 46, 47, 48, 49, 50}},
        {40, -5, {41, 42, 43, 44, 45, 46, 47, 48, 49, 50}},
        {40, 10, {41, 42, 43, 44, 45, 46, 47, 48, 49, 50}},
        {50, 3, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seqs(HistoryExporter::filter(all, c.since, c.limit)), c.expected);
    }
}

TEST_F(HistoryExportTest, SequenceExportRanges) {
    const Entries all{make(t0_.addSecs(20), 3), make(t0_, 1), make(t0_.addSecs(10), 2)};
    HistorySeqExportRequest request;
    // No entry lies after 99, so there are no times to take the bounds from: the start becomes the
    // first day of year 1 and the end the time of the stamp.
    request.range = HistorySeqExportRequest::SinceSeq{99};
    auto json = parse(HistoryExporter::exportEntries(all, request, stamp_));
    EXPECT_EQ(json["entryCount"], 0);
    EXPECT_TRUE(json["entries"].empty());
    EXPECT_EQ(json["rangeFrom"], "0001-01-01T00:00:00.000Z");
    EXPECT_EQ(json["rangeTo"], "2025-03-04T09:15:02.123Z");

    // With entries 2 and 3 selected, the bounds are their own times, 10 and 20 seconds after ten
    // o'clock.
    request.range = HistorySeqExportRequest::SinceSeq{1};
    json = parse(HistoryExporter::exportEntries(all, request, stamp_));
    EXPECT_EQ(json["rangeFrom"], "2025-03-03T10:00:10.000Z");
    EXPECT_EQ(json["rangeTo"], "2025-03-03T10:00:20.000Z");

    // A date range keeps its own bounds and the newest `limit` in time order.
    request.range = HistorySeqExportRequest::DateRange{t0_.addSecs(-5), t0_.addSecs(25)};
    // Entry 1 drops out through the limit, yet the range still starts at the requested 09:59:55
    // and not at the oldest exported entry.
    request.limit = 2;
    json = parse(HistoryExporter::exportEntries(all, request, stamp_));
    EXPECT_EQ(json["entryCount"], 2);
    EXPECT_EQ(json["rangeFrom"], "2025-03-03T09:59:55.000Z");
    EXPECT_EQ(json["entries"][0]["timestamp"], "2025-03-03T10:00:10.000Z");
}

TEST_F(HistoryExportTest, RedactionOfTextsAndExtraMetadata) {
    const auto onlyLexicon = make(t0_, 1);
    onlyLexicon->setExtraMetadata(
        HistoryMetadata{{QStringLiteral("layer3AdaptiveLexicon"), QStringLiteral("A,B")}});
    onlyLexicon->setLayer3Output(QStringLiteral("geheim"));
    const auto emptyMap = make(t0_, 2);
    // Written past setExtraMetadata(), which stores no value for an empty map.
    emptyMap->set(&HistoryEntryFields::extraMetadataJSON,
                  std::optional<QByteArray>("{}")); // as older layouts stored it
    const auto noMap = make(t0_, 3);
    struct Case {
        std::shared_ptr<HistoryEntry> entry;
        HistoryExportPrivacy privacy;
        std::optional<nlohmann::json> expected; // the extraMetadata member, none when left out
    };
    // A full export tells a stored empty map, written as {}, from no map at all. In a redacted one
    // the lexicon list is taken out, and a map with nothing left is dropped instead of being
    // written empty.
    const Case cases[] = {
        {onlyLexicon, HistoryExportPrivacy::redacted, std::nullopt},
        {onlyLexicon, HistoryExportPrivacy::full, nlohmann::json{{"layer3AdaptiveLexicon", "A,B"}}},
        {emptyMap, HistoryExportPrivacy::full, nlohmann::json::object()},
        {emptyMap, HistoryExportPrivacy::redacted, std::nullopt},
        {noMap, HistoryExportPrivacy::full, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto json = HistoryExporter::jsonEntry(*c.entry, c.privacy, false, false, std::nullopt);
        ASSERT_EQ(json.contains("extraMetadata"), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(json.at("extraMetadata"), *c.expected);
        }
        EXPECT_FALSE(json.contains("smoothingVariants")); // no empty array for an empty list
        EXPECT_EQ(json.contains("rawText"), c.privacy == HistoryExportPrivacy::full);
        EXPECT_EQ(json.contains("layer3Output"),
                  c.privacy == HistoryExportPrivacy::full && c.entry == onlyLexicon);
    }
    const auto fixture = test::exportFixtureEntries();
    const auto redacted =
        HistoryExporter::jsonEntry(*fixture[0], HistoryExportPrivacy::redacted, false, false, {});
    // The first fixture record has a value for each of these keys, so none can be missing for lack
    // of data.
    for (const char* key :
         {"rawText", "processedText", "subprocessedText", "layer3Output", "smoothingPrompt", "userCorrection",
          "correctionComment", "ratingComment", "smoothingVariants", "lexiconHits"}) {
        EXPECT_FALSE(redacted.contains(key)) << key;
    }
}

TEST_F(HistoryExportTest, PreviewAndFileName) {
    // The third argument sets the word count apart from the one-letter text. The last record lies
    // two days later, so its 100 words must stay out of the sum.
    const Entries all{make(t0_, 1, 5), make(t0_.addSecs(10), 2, 7), make(t0_.addDays(2), 3, 100)};
    for (const auto format : HistoryExportFormats::all()) {
        for (const auto privacy : HistoryExportPrivacies::all()) {
            const HistoryExportRequest request{t0_, t0_.addSecs(60), format, privacy};
            // Two records and 5 + 7 = 12 words, whatever the format and privacy level: redaction
            // hides texts but does not change the word count.
            EXPECT_EQ(HistoryExporter::preview(all, request), (HistoryExportPreview{2, 12}));
            EXPECT_EQ(HistoryExporter::preview(
                          all, HistoryExportRequest{t0_.addDays(5), t0_.addDays(6), format, privacy}),
                      (HistoryExportPreview{0, 0}));
        }
    }
    // Noon UTC is the same date in every time zone the test may run in.
    const QDateTime march4(QDate(2025, 3, 4), QTime(12, 0), QTimeZone::utc());
    EXPECT_EQ(HistoryExporter::suggestedFilename(HistoryExportFormat::markdown, march4),
              QStringLiteral("wort-funk-export-2025-03-04.md"));
    EXPECT_EQ(HistoryExporter::suggestedFilename(HistoryExportFormat::txt, march4),
              QStringLiteral("wort-funk-export-2025-03-04.txt"));
    // Half past eleven at night UTC is already the next day in Berlin (the test's zone).
    EXPECT_EQ(HistoryExporter::suggestedFilename(
                  HistoryExportFormat::json, QDateTime(QDate(2025, 3, 3), QTime(23, 30), QTimeZone::utc())),
              QStringLiteral("wort-funk-export-2025-03-04.json"));
}

TEST_F(HistoryExportTest, CsvEscapingAndEmptyDocuments) {
    // A comma, a quote, a carriage return or a line feed puts the field in quotes, and inner
    // quotes are doubled. Blanks at the ends are no reason for quotes and are kept, and an empty
    // field stays empty without them.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("a,b"), QStringLiteral("\"a,b\"")},
        {QStringLiteral("er sagte \"ja\""), QStringLiteral("\"er sagte \"\"ja\"\"\"")},
        {QStringLiteral("a\rb"), QStringLiteral("\"a\rb\"")},
        {QStringLiteral("a\nb"), QStringLiteral("\"a\nb\"")},
        {QStringLiteral("  rand  "), QStringLiteral("  rand  ")},
        {QString(), QString()},
    };
    for (const auto& [field, expected] : cases) {
        EXPECT_EQ(HistoryExporter::csvEscape(field), expected);
    }
    const HistoryExportRequest none{t0_, t0_, HistoryExportFormat::csv, HistoryExportPrivacy::full};
    EXPECT_EQ(
        HistoryExporter::exportEntries(Entries{}, none, stamp_),
        QByteArray("timestamp,targetAppName,engine,layer3Backend,wordCount,audioDurationSec,processingMs,"
                   "sttMs,llmMs,postprocMs,layer3InjectDecision,layer3DiffRatio,fallbackReason,style,domain,"
                   "rating,isFavorite,processedText\n"));
    auto txt = none;
    txt.format = HistoryExportFormat::txt;
    EXPECT_EQ(HistoryExporter::exportEntries(Entries{}, txt, stamp_), QByteArray("\n"));
    const auto endsWithBreak = make(t0_, 1);
    endsWithBreak->setProcessedText(QStringLiteral("Ende\n"));
    // Both records have the same time, so they keep the order in which they were passed, not that
    // of their numbers 2 and 1. A blank line parts them, and the break that ends the last text
    // also ends the document, without a second one.
    EXPECT_EQ(HistoryExporter::exportEntries(Entries{make(t0_, 2), endsWithBreak}, txt, stamp_),
              QByteArray("w\n\nEnde\n"));
}

// --- the single-entry copy ----------------------------------------------------

TEST_F(HistoryExportTest, ForensicLevelsHoldWhatTheyPromise) {
    const auto entries = test::exportFixtureEntries();
    const LexiconSnapshot snapshot{QStringLiteral("abc123"), t0_, 2, QStringLiteral("{}")};
    const auto medium = parse(
        HistoryExporter::exportSingleEntryJSON(*entries[0], snapshot, ForensicCopyDetail::medium, t0_, {}));
    EXPECT_FALSE(medium.contains("lexiconSnapshot"));
    EXPECT_FALSE(medium["entry"].contains("smoothingPrompt"));
    EXPECT_FALSE(medium["entry"].contains("smoothingVariants"));
    EXPECT_EQ(medium["entry"]["promptLen"], 40);
    EXPECT_EQ(medium["entry"]["adaptiveActivations"], (nlohmann::json{"fillers", "lexicon"}));
    // The third record has no words at all, and the density must still be written for it.
    for (const auto& entry : entries) {
        const auto json = parse(
            HistoryExporter::exportSingleEntryJSON(*entry, snapshot, ForensicCopyDetail::medium, t0_, {}));
        EXPECT_TRUE(json["entry"].contains("fillerDensity"));
    }
    const auto full = parse(
        HistoryExporter::exportSingleEntryJSON(*entries[0], std::nullopt, ForensicCopyDetail::full, t0_, {}));
    EXPECT_FALSE(full.contains("lexiconSnapshot"));
    EXPECT_FALSE(full.contains("appVersion"));
    // These derived figures belong to the medium copy, which gives the prompt length in place of
    // the prompt; the full copy does without them.
    for (const char* key : {"promptLen", "fillerDensity", "adaptiveEnabled", "adaptiveActivations"}) {
        EXPECT_FALSE(full["entry"].contains(key)) << key;
    }

    const auto prompt = make(t0_, 1);
    // The emoji is a woman and a laptop linked by a zero-width joiner. It counts as one character,
    // so the length is 3, where code points would give 5 and UTF-16 units 7.
    prompt->setSmoothingPrompt(QStringLiteral("👩‍💻ab"));
    const auto json = parse(
        HistoryExporter::exportSingleEntryJSON(*prompt, std::nullopt, ForensicCopyDetail::medium, t0_, {}));
    EXPECT_EQ(json["entry"]["promptLen"], 3);
}

TEST_F(HistoryExportTest, ShortCopyCorrectionRule) {
    struct Case {
        std::optional<std::int64_t> rating;
        std::optional<QString> correction;
        std::optional<QString> comment;
        std::optional<QString> ratingComment;
        std::vector<std::string> present;
    };
    // A rating of -1 or a correction with text opens the block, and then the fields that are set
    // appear. In the second case neither holds, so the note and the rating comment are left out;
    // in the last the negative rating lets even an empty correction through.
    const Case cases[] = {
        {-1, std::nullopt, std::nullopt, QStringLiteral("nein"), {"ratingComment"}},
        {1, QString(), QStringLiteral("Notiz"), QStringLiteral("gut"), {}},
        {std::nullopt,
         QStringLiteral("Korrigiert"),
         QStringLiteral("Notiz"),
         QStringLiteral("gut"),
         {"userCorrection", "correctionComment", "ratingComment"}},
        {-1, QString(), std::nullopt, std::nullopt, {"userCorrection"}},
    };
    for (const auto& c : cases) {
        const auto entry = make(t0_, 1);
        entry->set(&HistoryEntryFields::rating, c.rating);
        entry->setUserCorrection(c.correction);
        entry->setCorrectionComment(c.comment);
        entry->setRatingComment(c.ratingComment);
        const auto json = parse(HistoryExporter::exportSingleEntryJSON(
            *entry, std::nullopt, ForensicCopyDetail::shortForm, t0_, {}));
        std::vector<std::string> present;
        for (const char* key : {"userCorrection", "correctionComment", "ratingComment"}) {
            if (json["entry"].contains(key)) {
                present.push_back(key);
            }
        }
        EXPECT_EQ(present, c.present);
    }
}

TEST_F(HistoryExportTest, AdaptiveReaders) {
    const auto withValue = [this](const char* key, const QString& value) {
        auto entry = make(t0_, 1);
        entry->setExtraMetadata(HistoryMetadata{{QString::fromLatin1(key), value}});
        return entry;
    };
    // Case does not matter, but the word has to be true or false. Other texts give no value
    // instead of false, so an odd entry is not mistaken for a switched-off feature.
    const std::pair<QString, std::optional<bool>> flags[] = {
        {QStringLiteral("TRUE"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("yes"), std::nullopt},
        {QStringLiteral("1"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [value, expected] : flags) {
        EXPECT_EQ(HistoryExporter::adaptiveEnabled(*withValue("layer3AdaptiveEnabled", value)), expected)
            << value.toStdString();
    }
    using List = std::optional<std::vector<QString>>;
    // Empty pieces are dropped before the rest is trimmed. That is why ",," leaves nothing behind,
    // while the three blanks in "a,   ,b" survive the first step and end up as an empty name.
    // Trimming covers tabs and no-break spaces too, and an empty text gives no list at all.
    const std::pair<QString, List> lists[] = {
        {QStringLiteral(" fillers , lexicon,,\u00a0tone\t"),
         List({QStringLiteral("fillers"), QStringLiteral("lexicon"), QStringLiteral("tone")})},
        {QStringLiteral("a,   ,b"), List({QStringLiteral("a"), QString(), QStringLiteral("b")})},
        {QStringLiteral(",a,"), List({QStringLiteral("a")})},
        {QString(), std::nullopt},
    };
    for (const auto& [value, expected] : lists) {
        EXPECT_EQ(HistoryExporter::adaptiveActivations(*withValue("layer3AdaptiveActivations", value)),
                  expected)
            << value.toStdString();
        EXPECT_EQ(HistoryExporter::adaptiveLexiconTerms(*withValue("layer3AdaptiveLexicon", value)),
                  expected);
    }
    EXPECT_EQ(HistoryExporter::adaptiveActivations(*make(t0_, 1)), std::nullopt);
}

TEST_F(HistoryExportTest, ShortCopyHitsAndSkipBlock) {
    const auto entry = make(t0_, 1);
    const LexiconHits::Hit hit{QUuid::createUuid(), QStringLiteral("A"), QStringLiteral("a"), 2,
                               QStringLiteral("layer2-replacer")};
    auto three = hit;
    three.count = 3;
    entry->setLexiconHits(LexiconHits{{hit, three}, {}, {hit}});
    entry->set(&HistoryEntryFields::layer3SkippedThreshold, std::optional<std::int64_t>(4));
    auto json = parse(
        HistoryExporter::exportSingleEntryJSON(*entry, std::nullopt, ForensicCopyDetail::shortForm, t0_, {}));
    // Counts are summed, not hits: the first list gives 2 + 3 = 5 for the term. The empty second
    // list gives 0, and the 2 of the third list goes into neither figure.
    EXPECT_EQ(json["entry"]["lexiconHits"], (nlohmann::json{{"soundsLike", 0}, {"term", 5}}));
    EXPECT_EQ(json["entry"]["layer3Skipped"], (nlohmann::json{{"skipped", false}, {"threshold", 4}}));
    EXPECT_EQ(json["schemaVersion"], 2);
    EXPECT_EQ(json["detailTier"], "short");

    const auto plain = make(t0_, 2);
    json = parse(
        HistoryExporter::exportSingleEntryJSON(*plain, std::nullopt, ForensicCopyDetail::shortForm, t0_, {}));
    // With nothing recorded, the short copy writes an empty object and an empty array here instead
    // of leaving the members out.
    EXPECT_EQ(json["entry"]["lexiconHits"], nlohmann::json::object());
    EXPECT_EQ(json["entry"]["firedStageIDs"], nlohmann::json::array());
}

} // namespace
} // namespace wf
