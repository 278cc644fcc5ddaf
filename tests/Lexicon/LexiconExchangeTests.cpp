/*
 * Checks that lexicon libraries survive the trip through an exchange file and that unreadable
 * input is refused with a fitting error. The main path encodes libraries to JSON, parses the bytes
 * into documents, builds a plan for each against a store and applies it, then compares the store
 * with the start. The refusal tests take one valid document, break a copy in a single place and
 * compare error kind and German text. The last test pins the date format on which the round trip
 * depends, since dates are written in whole seconds.
 */
#include "Lexicon/LexiconExporter.h"
#include "Lexicon/LexiconImporter.h"
#include "Lexicon/LexiconJSON.h"
#include "Lexicon/LexiconStore.h"
#include "LexiconTestValues.h"
#include "support/TempDir.h"

#include <QDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace wf;
using test::entry;

namespace {

using Kind = LexiconImporter::ImportError::Kind;

// Turns the kind into text so that a failed comparison prints a readable name. The switch has no
// default, which lets a compiler warn when a new enumerator is not handled; the final return
// covers values outside the enumeration.
const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::decodingFailed:
        return "decodingFailed";
    case Kind::unsupportedFormat:
        return "unsupportedFormat";
    case Kind::empty:
        return "empty";
    case Kind::fileTooLarge:
        return "fileTooLarge";
    case Kind::fileUnreadable:
        return "fileUnreadable";
    }
    return "?";
}

// The entry as it should come back from an exchange file: dates to the second.
LexiconEntry toTheSecond(LexiconEntry e) {
    // Rounds down instead of cutting off the fraction, to agree with the exporter for dates before
    // 2001 too: -0.5 becomes -1, which is 23:59:59 on the day before the reference date.
    e.createdAt.secondsSinceReferenceDate = std::floor(e.createdAt.secondsSinceReferenceDate);
    e.updatedAt.secondsSinceReferenceDate = std::floor(e.updatedAt.secondsSinceReferenceDate);
    return e;
}

// A valid single-library document to break in the parser table.
nlohmann::json validDocument() {
    // Each call parses the text again, so a test may change its copy without affecting another.
    // The entry holds just id, term and the two dates, and there is no appVersion, so a successful
    // parse also shows that the remaining entry fields may be absent.
    return nlohmann::json::parse(R"({
        "format": "wort-funk-lexicon-library", "formatVersion": 1, "exportedAt": "2026-03-01T09:30:05Z",
        "library": {"id": "6F1C2A4E-1B2C-4D3E-8F40-5A6B7C8D9E01", "name": "Arbeit", "isEnabled": true,
                    "kindKey": "user"},
        "entries": [{"id": "0D3C2A4E-1B2C-4D3E-8F40-5A6B7C8D9E02", "term": "Kubernetes",
                     "createdAt": "2026-02-01T08:00:00Z", "updatedAt": "2026-02-02T08:00:00Z"}]})");
}

// Writes the value as compact UTF-8 text, the raw form the parser takes. Non-ASCII characters stay
// as they are.
QByteArray bytes(const nlohmann::json& value) {
    return QByteArray::fromStdString(value.dump());
}

} // namespace

// Runs the whole chain of export, parse, plan and import. Libraries and entries must come back
// with their ids, names, switches and order; what may change is the fraction of a second and the
// built-in kind.
TEST(LexiconExchange, BundleRoundTripIntoAnEmptyStore) {
    auto dated =
        entry(QStringLiteral("Kubernetes"), QStringLiteral("Kubontes"), QStringLiteral("ˈkuːbɐnetis"));
    // Both dates carry a fraction on purpose, so that the loss of precision shows up in the last
    // check of this test.
    dated.createdAt = ReferenceDate{789012345.678};
    dated.updatedAt = ReferenceDate{789012399.5};
    dated.isProtected = true;
    auto disabled = entry(QStringLiteral("CI/CD"));
    disabled.isEnabled = false;
    disabled.suppressRealWordWarning = true;
    // The order matters, because the checks below address libraries by index: 0 has entries with
    // special flags, 1 is switched off, 2 is empty and 3 is built-in.
    const std::vector<LexiconLibrary> libraries{
        test::userLibrary(QStringLiteral("Arbeit"), {dated, disabled}),
        test::userLibrary(QStringLiteral("Privat"), {entry(QStringLiteral("Gitea"))}, false),
        test::userLibrary(QStringLiteral("Leer"), {}),
        test::builtInLibrary(QStringLiteral("vibe-coding"), QStringLiteral("Vibe-Coding"),
                             {entry(QStringLiteral("pnpm"))}),
    };

    // With no version passed, the key must be left out altogether, both in the bundle and in the
    // documents inside it, and not be written as null.
    const QByteArray file = LexiconExporter::encode(LexiconExporter::bundle(libraries, std::nullopt));
    const auto json = *LexiconJSON::parse(file);
    EXPECT_EQ(json["format"], "wort-funk-lexicon-bundle");
    EXPECT_EQ(json["formatVersion"], 1);
    EXPECT_FALSE(json.contains("appVersion"));
    EXPECT_EQ(json["libraries"][0]["library"]["kindKey"], "user");
    EXPECT_EQ(json["libraries"][3]["library"]["kindKey"], "builtin:vibe-coding");
    EXPECT_FALSE(json["libraries"][0].contains("appVersion"));
    // 789012345 seconds are 9132 days and 7545 seconds. Counted from 2001-01-01 this gives
    // 2026-01-02 at 02:05:45, with the .678 dropped.
    EXPECT_EQ(json["libraries"][0]["entries"][0]["createdAt"], "2026-01-02T02:05:45Z");
    // An empty library still writes its list. The parser reports missing keys as errors, so
    // leaving the list out is not the same as writing it empty.
    EXPECT_EQ(json["libraries"][2]["entries"], nlohmann::json::array());
    EXPECT_TRUE(file.contains("\n  \"exportedAt\"")) << "pretty-printed, keys sorted";
    // indexOf gives -1 when nothing is found, so a negative result proves that the key appears
    // nowhere in the text, nested documents included.
    EXPECT_LT(file.indexOf("\"appVersion\""), 0);
    // The search text includes the closing quote, so "formatVersion" cannot be taken for "format".
    // Sorted keys put "exportedAt" first.
    EXPECT_LT(file.indexOf("\"exportedAt\""), file.indexOf("\"format\""));

    const auto documents = LexiconImporter::parse(file);
    ASSERT_TRUE(documents) << documents.error().description().toStdString();
    ASSERT_EQ(documents->size(), libraries.size());

    LexiconStore store(QStringLiteral("/nonexistent/lexicon.json"), {});
    // Each plan is built inside the loop, just before it is applied, so it sees the store with the
    // libraries imported so far. Building all plans up front would match them against the empty
    // store.
    for (const auto& document : *documents) {
        store.applyImport(LexiconImporter::buildPlan(document, store));
    }
    ASSERT_EQ(store.libraries().size(), libraries.size());
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& back = store.libraries()[i];
        EXPECT_EQ(back.id, libraries[i].id);
        EXPECT_EQ(back.name, libraries[i].name);
        EXPECT_EQ(back.isEnabled, libraries[i].isEnabled);
        // Holds for the fourth library as well: it was exported as "builtin:vibe-coding" but
        // arrives as a user library.
        EXPECT_TRUE(back.kind.isUser());
        ASSERT_EQ(back.entries.size(), libraries[i].entries.size());
        for (std::size_t k = 0; k < back.entries.size(); ++k) {
            // The two checks differ in strictness. Equality includes the dates and so needs the
            // rounded original, while isIdentical ignores dates and accepts the original as it is.
            EXPECT_EQ(back.entries[k], toTheSecond(libraries[i].entries[k]));
            EXPECT_TRUE(LexiconImporter::isIdentical(back.entries[k], libraries[i].entries[k]));
        }
    }
    EXPECT_NE(store.libraries()[0].entries[0], dated) << "the fraction of a second is not exported";
}

TEST(LexiconExchange, DocumentsCarryTheVersionAndDifferOnlyInTheirStamp) {
    const auto library = test::userLibrary(QStringLiteral("Arbeit"), {entry(QStringLiteral("Rust"))});
    auto first = LexiconExporter::document(library, QStringLiteral("1.4.0"));
    auto second = LexiconExporter::document(library, QStringLiteral("1.4.0"));
    EXPECT_EQ(LexiconJSON::parse(LexiconExporter::encode(first))->at("appVersion"), "1.4.0");
    // The two calls can fall on different moments, so the stamp is copied over before comparing.
    // Whatever still differs would be a real difference.
    second.exportedAt = first.exportedAt;
    EXPECT_EQ(first, second);

    // A null "appVersion" reads as none; the current build's version is
    // absent only when the build has none.
    auto json = validDocument();
    json["appVersion"] = nullptr;
    const auto parsed = LexiconImporter::parse(bytes(json));
    ASSERT_TRUE(parsed);
    EXPECT_FALSE((*parsed)[0].appVersion.has_value());
    const auto current = LexiconExportAppVersion::current();
    // Reads as an implication: if there is a version, it is not empty. A build without one must
    // give no value, not an empty string.
    EXPECT_TRUE(!current || !current->isEmpty());
}

// Each row pairs a broken file with its error kind and a piece of the message. Failing to
// recognise the format gives unsupportedFormat; once the format is accepted, faults in the content
// give decodingFailed with the place and key named.
TEST(LexiconExchange, ParserRefusesWhatIsNoReadableLexiconFile) {
    const QString libraryFormat = QStringLiteral("wort-funk-lexicon-library");
    auto bundleOverDocument = validDocument();
    bundleOverDocument["format"] = "wort-funk-lexicon-bundle";
    // Content shaped like a bundle under the identifier of a single library. The identifier
    // decides which shape is read, so the error must be about the missing "library" and not about
    // "libraries".
    auto documentOverBundle = nlohmann::json{{"format", "wort-funk-lexicon-library"},
                                             {"formatVersion", 1},
                                             {"exportedAt", "2026-03-01T09:30:05Z"},
                                             {"libraries", nlohmann::json::array({validDocument()})}};
    // The next bundles build on one another: this copy gets the matching identifier and an empty
    // list, and later serves as the frame for the broken bundle and the bundle of one.
    auto emptyBundle = documentOverBundle;
    emptyBundle["format"] = "wort-funk-lexicon-bundle";
    emptyBundle["libraries"] = nlohmann::json::array();
    auto brokenSecondLibrary = emptyBundle;
    auto withoutTerm = validDocument();
    withoutTerm["entries"][0].erase("term");
    // The valid document comes first, so the error has to name position 2. One bad library fails
    // the whole file; the good one is not returned on its own.
    brokenSecondLibrary["libraries"] = nlohmann::json::array({validDocument(), withoutTerm});
    auto numberDate = validDocument();
    numberDate["entries"][0]["createdAt"] = 789012345.5;
    auto textDate = validDocument();
    textDate["exportedAt"] = "gestern";
    auto impossibleDate = validDocument();
    // Well formed but not in the calendar, as February has no 30th day. The pattern of digits
    // alone is not enough to accept a date.
    impossibleDate["entries"][0]["updatedAt"] = "2026-02-30T08:00:00Z";
    auto withoutHeaderName = validDocument();
    withoutHeaderName["library"].erase("name");
    auto stringVersion = validDocument();
    stringVersion["formatVersion"] = "1";
    auto wrongCase = validDocument();
    wrongCase["format"] = "Wort-Funk-Lexicon-Library";
    auto otherFormat = validDocument();
    otherFormat["format"] = 1;

    struct Row {
        const char* name;
        QByteArray data;
        Kind expected;
        // An empty string is contained in any text, so rows that leave it empty check the kind
        // alone.
        const char* mentions; // part of the German description
    };
    // Positions in the messages count from 1: the entry at index 0 is reported as "Eintrag 1", the
    // library at index 1 as "Wörterbuch 2".
    const std::vector<Row> rows{
        {"not JSON", "{\"format\": ", Kind::unsupportedFormat, "kein Wortfunk-Wörterbuch"},
        {"array at the top", "[{\"format\": \"wort-funk-lexicon-library\"}]", Kind::unsupportedFormat, ""},
        {"no format", bytes(nlohmann::json{{"entries", nlohmann::json::array()}}), Kind::unsupportedFormat,
         ""},
        {"format not a string", bytes(otherFormat), Kind::unsupportedFormat, ""},
        {"format in other case", bytes(wrongCase), Kind::unsupportedFormat, ""},
        {"the lexicon file itself", R"({"builtInActivation":{},"schemaVersion":7,"userDictionaries":[]})",
         Kind::unsupportedFormat, ""},
        {"bundle without libraries", bytes(emptyBundle), Kind::empty, "keine Wörterbücher"},
        {"bundle identifier over a document", bytes(bundleOverDocument), Kind::decodingFailed,
         "„libraries“ fehlt"},
        {"document identifier over a bundle", bytes(documentOverBundle), Kind::decodingFailed,
         "„library“ fehlt"},
        {"entry without term", bytes(withoutTerm), Kind::decodingFailed, "Eintrag 1: „term“ fehlt"},
        {"broken second library", bytes(brokenSecondLibrary), Kind::decodingFailed,
         "Wörterbuch 2: Eintrag 1"},
        {"date as a number", bytes(numberDate), Kind::decodingFailed, "„createdAt“ ist kein Text"},
        {"date as a word", bytes(textDate), Kind::decodingFailed, "„exportedAt“ ist kein ISO-8601-Datum"},
        {"impossible date", bytes(impossibleDate), Kind::decodingFailed, "„updatedAt“"},
        {"header without name", bytes(withoutHeaderName), Kind::decodingFailed, "„library“: „name“ fehlt"},
        {"version as text", bytes(stringVersion), Kind::decodingFailed, "„formatVersion“"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = LexiconImporter::parse(row.data);
        ASSERT_FALSE(result);
        EXPECT_STREQ(kindName(result.error().kind), kindName(row.expected));
        EXPECT_TRUE(result.error().description().contains(QString::fromUtf8(row.mentions)))
            << result.error().description().toStdString();
        // Only decoding errors carry this prefix in front of their detail; the other kinds in the
        // table have a fixed sentence.
        if (row.expected == Kind::decodingFailed) {
            EXPECT_TRUE(result.error().description().startsWith(
                QStringLiteral("JSON konnte nicht gelesen werden: ")));
        }
    }
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // arguments at the comma inside the braces.
    EXPECT_EQ((LexiconImporter::ImportError{Kind::unsupportedFormat, {}}.description()),
              QStringLiteral("Diese Datei ist kein Wortfunk-Wörterbuch."));
    EXPECT_EQ((LexiconImporter::ImportError{Kind::empty, {}}.description()),
              QStringLiteral("Die Datei enthält keine Wörterbücher."));

    // What does read: a bundle of one, whose document's own format is not checked.
    auto single = emptyBundle;
    // Neither the unknown format nor version 99 stops a document inside a bundle; the outer
    // identifier has already settled how it is read.
    auto odd = validDocument();
    odd["format"] = "irgendwas";
    odd["formatVersion"] = 99;
    single["libraries"] = nlohmann::json::array({odd});
    const auto one = LexiconImporter::parse(bytes(single));
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].library.name, QStringLiteral("Arbeit"));
    EXPECT_EQ(LexiconImporter::peekFormatIdentifier(bytes(validDocument())), libraryFormat);
}

// Covers what parseFile adds to parse: size limit, missing path, directory and special file, each
// refused with a message that says which it was.
TEST(LexiconExchange, FileHelperRefusesLargeAndUnreadableFiles) {
    test::TempDir dir;
    const QString small = dir.write(QStringLiteral("arbeit.json"), bytes(validDocument()));
    const auto read = LexiconImporter::parseFile(small);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->front().entries.front().term, QStringLiteral("Kubernetes"));

    // Padding after the object keeps the JSON valid: only the size refuses it.
    const QByteArray document = bytes(validDocument());
    // Pads with blanks to exactly the maximum size. This must still be read, so the limit is
    // inclusive and a file is refused only above it.
    const QString atLimit =
        dir.write(QStringLiteral("limit.json"),
                  document + QByteArray(LexiconImporter::maximumFileSize - document.size(), ' '));
    EXPECT_TRUE(LexiconImporter::parseFile(atLimit));
    // 11 MiB of blanks plus the document lies clearly above the limit of 10 MiB named in the
    // message.
    const QString large =
        dir.write(QStringLiteral("large.json"), document + QByteArray(11 * 1024 * 1024, ' '));

    struct Row {
        QString path;
        Kind expected;
        const char* mentions;
    };
    // A directory whose name ends in .json, so the refusal cannot rest on the file extension.
    QDir().mkpath(dir.file(QStringLiteral("ordner.json")));
    // /dev/zero delivers bytes without end, so a reader waiting for the end of the file would
    // never finish. It has to be refused for its type before any attempt to read it whole.
    const std::vector<Row> rows{
        {large, Kind::fileTooLarge, "größer als 10 MiB"},
        {dir.file(QStringLiteral("fehlt.json")), Kind::fileUnreadable, "nicht gefunden"},
        {dir.file(QStringLiteral("ordner.json")), Kind::fileUnreadable, "Ordner"},
        {QStringLiteral("/dev/zero"), Kind::fileUnreadable, "keine gewöhnliche Datei"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        const auto result = LexiconImporter::parseFile(row.path);
        ASSERT_FALSE(result);
        EXPECT_STREQ(kindName(result.error().kind), kindName(row.expected));
        EXPECT_TRUE(result.error().description().contains(QString::fromUtf8(row.mentions)))
            << result.error().description().toStdString();
    }
}

TEST(LexiconExchange, ISO8601DatesInWholeSecondsUTC) {
    struct Written {
        double seconds;
        const char* text;
    };
    // Fractions round down, so 0.999 stays in second 0 and -0.5 falls into the second before. NaN
    // has no date of its own and is written like the distant past.
    for (const auto& row : std::vector<Written>{
             {0, "2001-01-01T00:00:00Z"},
             {0.999, "2001-01-01T00:00:00Z"},
             {-0.5, "2000-12-31T23:59:59Z"},
             {789012345.678, "2026-01-02T02:05:45Z"},
             {ReferenceDate::distantPastSeconds, "0000-12-30T00:00:00Z"},
             {NAN, "0000-12-30T00:00:00Z"},
         }) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(LexiconJSON::iso8601(ReferenceDate{row.seconds}), QString::fromLatin1(row.text));
        // NaN is left out of the way back: its text reads as the distant past, and NaN compares
        // unequal even to itself.
        if (!std::isnan(row.seconds)) {
            EXPECT_EQ(LexiconJSON::parseISO8601(QString::fromLatin1(row.text)),
                      ReferenceDate{std::floor(row.seconds)});
        }
    }
    // Far outside four-digit years the year gets a sign and still reads back.
    const ReferenceDate far{4.0e11};
    // 4.0e11 seconds are roughly 12,675 years, which leads to a year with five digits. The value
    // is whole, so the comparison after reading can be exact.
    const QString farText = LexiconJSON::iso8601(far);
    EXPECT_TRUE(farText.startsWith(QLatin1Char('+'))) << farText.toStdString();
    EXPECT_EQ(LexiconJSON::parseISO8601(farText), far);

    struct Read {
        const char* text;
        std::optional<double> seconds;
    };
    // An offset is subtracted to reach UTC: 01:00 at +01:00 and 19:00 the evening before at -05:00
    // are both second 0. 2004-02-29 is 1095 + 59 = 1154 days, or 99705600 seconds. Refused are a
    // missing time or zone, a blank for the T, hour 24, a point without digits, an offset without
    // colon, trailing text and a two-digit year.
    for (const auto& row : std::vector<Read>{
             {"2001-01-01T01:00:00+01:00", 0},
             {"2000-12-31T19:00:00-05:00", 0},
             {"2001-01-01T00:00:00.250Z", 0.25},
             {"2001-01-01t00:00:00z", 0},
             {"2004-02-29T00:00:00Z", 99705600},
             {"2001-02-29T00:00:00Z", std::nullopt},
             {"2001-01-01", std::nullopt},
             {"2001-01-01T00:00:00", std::nullopt},
             {"2001-01-01 00:00:00Z", std::nullopt},
             {"2001-01-01T24:00:00Z", std::nullopt},
             {"2001-01-01T00:00:00.Z", std::nullopt},
             {"2001-01-01T00:00:00+0100", std::nullopt},
             {"2001-01-01T00:00:00Zx", std::nullopt},
             {"01-01-01T00:00:00Z", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(row.text);
        const auto parsed = LexiconJSON::parseISO8601(QString::fromLatin1(row.text));
        // Must stop the test on a mismatch, because the value is dereferenced below whenever
        // parsing succeeded.
        ASSERT_EQ(parsed.has_value(), row.seconds.has_value());
        if (parsed) {
            EXPECT_DOUBLE_EQ(parsed->secondsSinceReferenceDate, *row.seconds);
        }
    }
}
