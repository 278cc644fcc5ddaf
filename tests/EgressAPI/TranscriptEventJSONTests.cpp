/*
 * Fixes the exact JSON text of transcript events, partial events and arrays. Most cases start from
 * minimal() and change what they are about, so a failure points to one rule. The expected lines
 * have their keys in alphabetical order, no blanks between tokens, and no key for an optional
 * field that is not set.
 */
#include "EgressAPI/TranscriptEventJSON.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace wf {
namespace {

// Sets no optional field. The id is given in lower case with braces, while the expected lines have
// it in upper case without them.
TranscriptEvent minimal() {
    TranscriptEvent e;
    e.seq = 42;
    e.id = QUuid(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0fa1b2c3d4}"));
    e.ts = QDateTime(QDate(2026, 3, 1), QTime(9, 15, 2), QTimeZone::utc());
    e.text = QStringLiteral("Hallo Welt");
    e.sttEngine = QStringLiteral("parakeetTdtV3");
    return e;
}

TEST(TranscriptEventJSON, GoldenLines) {
    TranscriptEvent full = minimal();
    full.language = QStringLiteral("de-DE");
    full.durationMs = 1;
    full.smoothingBackend = QStringLiteral("qwen3");
    // The slash must come out as "/", not in the escaped form "\/" that JSON also allows.
    full.appBundleID = QStringLiteral("org.kde/kate");

    TranscriptEvent slashAndUmlauts = minimal();
    // Umlauts stay as plain UTF-8, while the quotes and the line break must be escaped.
    slashAndUmlauts.text = QStringLiteral("Größe: 1/2 \"Maß\"\n");

    TranscriptEvent fraction = minimal();
    // 999 ms are cut off, not rounded: the result is 09:15:02Z, not 09:15:03Z.
    fraction.ts = QDateTime(QDate(2026, 3, 1), QTime(9, 15, 2, 999), QTimeZone::utc());

    TranscriptEvent emptyText = minimal();
    // Empty text is still written as "text":"", unlike an optional field that is not set.
    emptyText.text.clear();

    TranscriptEvent otherZone = minimal();
    // The offset is 3600 seconds east, so 10:15:02 local time is the same instant as 09:15:02Z.
    otherZone.ts = QDateTime(QDate(2026, 3, 1), QTime(10, 15, 2), QTimeZone(3600));

    const std::vector<std::pair<TranscriptEvent, std::string>> cases{
        {minimal(), R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D4","seq":42,"stt_engine":"parakeetTdtV3",)"
                    R"("text":"Hallo Welt","ts":"2026-03-01T09:15:02Z"})"},
        {full,
         R"({"app_bundle_id":"org.kde/kate","duration_ms":1,"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D4",)"
         R"("language":"de-DE","seq":42,"smoothing_backend":"qwen3","stt_engine":"parakeetTdtV3",)"
         R"("text":"Hallo Welt","ts":"2026-03-01T09:15:02Z"})"},
        {slashAndUmlauts,
         R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D4","seq":42,"stt_engine":"parakeetTdtV3",)"
         "\"text\":\"Größe: 1/2 \\\"Maß\\\"\\n\",\"ts\":\"2026-03-01T09:15:02Z\"}"},
        {fraction, R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D4","seq":42,"stt_engine":"parakeetTdtV3",)"
                   R"("text":"Hallo Welt","ts":"2026-03-01T09:15:02Z"})"},
        {emptyText, R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D4","seq":42,"stt_engine":"parakeetTdtV3",)"
                    R"("text":"","ts":"2026-03-01T09:15:02Z"})"},
        {otherZone, R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D4","seq":42,"stt_engine":"parakeetTdtV3",)"
                    R"("text":"Hallo Welt","ts":"2026-03-01T09:15:02Z"})"},
    };
    for (const auto& [event, expected] : cases) {
        EXPECT_EQ(TranscriptEventJSON::encode(event).toStdString(), expected);
    }
}

TEST(TranscriptEventJSON, LargestSequenceNumberIsAJsonInteger) {
    TranscriptEvent e = minimal();
    e.seq = std::numeric_limits<std::uint64_t>::max();
    // This value is 2^64 - 1. A double would round it to 18446744073709551616, and a signed 64-bit
    // integer cannot hold it. The comma in the search text makes sure that no further digit,
    // fraction or exponent follows.
    EXPECT_NE(TranscriptEventJSON::encode(e).indexOf("\"seq\":18446744073709551615,"), -1);
}

TEST(TranscriptEventJSON, PartialsAndArrays) {
    EXPECT_EQ(
        TranscriptEventJSON::encode(EgressPartialEvent(QStringLiteral("und/oder"), true, 1520)).toStdString(),
        R"({"audio_end_ms":1520,"is_final":true,"text":"und/oder","type":"partial"})");
    // Empty, false and zero values are written out too; no key of a partial event is dropped.
    EXPECT_EQ(TranscriptEventJSON::encode(EgressPartialEvent(QString(), false, 0)).toStdString(),
              R"({"audio_end_ms":0,"is_final":false,"text":"","type":"partial"})");
    EXPECT_EQ(TranscriptEventJSON::encode(TranscriptEventJSON::toJson(std::vector<TranscriptEvent>{})), "[]");
    const QByteArray two = TranscriptEventJSON::encode(TranscriptEventJSON::toJson({minimal(), minimal()}));
    // Checks the joint between two events as well as both ends: one comma and no blank.
    EXPECT_TRUE(two.startsWith("[{\"id\"") && two.endsWith("\"}]") && two.contains("\"},{\"id\""));
    EXPECT_EQ(two.count(' '), 2); // only the blanks inside the two texts
}

} // namespace
} // namespace wf
