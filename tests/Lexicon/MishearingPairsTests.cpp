/*
 * Checks how misheard words are found by comparing a processed text with its correction.
 * tokenize() turns each text into words with a surface and a lower-case key, substitutionPairs()
 * aligns the two lists and reports where one word took the place of one other, and
 * isPlausibleMishearing() judges whether such a pair is close enough in sound or spelling. The
 * helper pairs() chains the first two steps, while the last test builds its tokens directly.
 */
#include "Lexicon/MishearingPairs.h"

#include <gtest/gtest.h>

using namespace wf;
using namespace wf::LexiconAliasMiner;

namespace {

// The key comes first, then the surface. Both are plain strings, so a swapped call would still
// compile.
Tok tok(const char* key, const char* surface) {
    return {QString::fromUtf8(key), QString::fromUtf8(surface)};
}

// "heard>corrected" per pair, surfaces as written.
std::vector<std::string> pairs(const char* processed, const char* correction) {
    std::vector<std::string> out;
    for (const auto& pair :
         substitutionPairs(tokenize(QString::fromUtf8(processed)), tokenize(QString::fromUtf8(correction)))) {
        out.push_back(pair.heard.surface.toStdString() + ">" + pair.corrected.surface.toStdString());
    }
    return out;
}

} // namespace

TEST(MishearingPairs, TokensAreTrimmedWordsWithLowerCaseKeys) {
    struct Row {
        const char* text;
        std::vector<Tok> expected;
    };
    // Only the marks at the edges go: "z.B." keeps its inner dot and "E-Mail" its hyphen. A dash
    // standing alone has nothing left after trimming and gives no token. Lower-casing does not
    // fold ß into ss, so STRASSE and Straße keep different keys.
    const std::vector<Row> rows{
        {"Hallo, Welt!", {tok("hallo", "Hallo"), tok("welt", "Welt")}},
        {"z.B.", {tok("z.b", "z.B")}},
        {"E-Mail", {tok("e-mail", "E-Mail")}},
        {" – ", {}},
        {"  a\t\tb\n\u2003c  ", {tok("a", "a"), tok("b", "b"), tok("c", "c")}},
        {"«Zürich», (3)", {tok("zürich", "Zürich"), tok("3", "3")}},
        {"STRASSE Straße", {tok("strasse", "STRASSE"), tok("straße", "Straße")}},
        // A combining mark belongs to the word; "İ" lower-cases without a locale.
        {"Cafe\u0301! İstanbul", {tok("cafe\u0301", "Cafe\u0301"), tok("i\u0307stanbul", "İstanbul")}},
        {"", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(tokenize(QString::fromUtf8(row.text)), row.expected);
    }
}

TEST(MishearingPairs, OnlyOneForOneWordReplacementsArePairs) {
    struct Row {
        const char* processed;
        const char* correction;
        std::vector<std::string> expected;
    };
    // Pairs come from differing keys, so a change of case alone gives none, and neither does a
    // change of the marks around a word. Two words merged into one, one split in two, an insertion
    // or a deletion are not one-for-one and give nothing.
    const std::vector<Row> rows{
        {"ich nutze kubanetes heute", "ich nutze Kubernetes heute", {"kubanetes>Kubernetes"}},
        {"ich nutze kuba netes heute", "ich nutze Kubernetes heute", {}},
        {"ich nutze Kubernetes heute", "ich nutze kuba netes heute", {}},
        {"kubernetes", "Kubernetes", {}},
        {"a x b c y d", "a X2 b c Y2 d", {"x>X2", "y>Y2"}},
        {"a x b", "a y b", {"x>y"}},
        {"a x", "a y", {"x>y"}},
        {"x a", "y a", {"x>y"}},
        {"a b", "a x b", {}},
        {"a x b", "a b", {}},
        {"a x, b!", "a y b", {"x>y"}},
        {"", "a", {}},
        {"a", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.processed) + " | " + row.correction);
        EXPECT_EQ(pairs(row.processed, row.correction), row.expected);
    }
}

TEST(MishearingPairs, PlausibilityByCologneCodeOrByKeyDistance) {
    struct Row {
        const char* heard;
        const char* corrected;
        bool expected;
    };
    // bodenfest and potenvezt differ in four letters (b/p, d/t, f/v, s/z), yet both have the
    // Cologne code 126382. potenvelt has 126352, one digit away, and still passes.
    const std::vector<Row> rows{
        // Nine characters: three edits pass by the keys alone (codes two apart) …
        {"abcdefghi", "abcdefxyz", true},
        {"bodenfest", "xyzenfest", true},
        // … four edits only through codes that are equal or one apart.
        {"bodenfest", "potenvezt", true},
        {"bodenfest", "potenvelt", true},
        {"abcdefghi", "abcdwxyzi", false},
        // Twelve characters allow four edits, not five.
        {"abcdefghijkl", "abcdwxyzijkl", true},
        {"abcdefghijkl", "abcdvwxyzjkl", false},
        // Short codes fall back to the keys: one edit up to five characters.
        {"ab", "ac", true},
        {"haus", "maus", true},
        {"docka", "docker", true},
        {"kubanetes", "kubernetes", true},
        {"kubanetes", "kommentar", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.heard) + " / " + row.corrected);
        // The words in the table are lower case already, so each can serve as key and surface
        // without going through tokenize().
        EXPECT_EQ(isPlausibleMishearing(tok(row.heard, row.heard), tok(row.corrected, row.corrected)),
                  row.expected);
    }
}
