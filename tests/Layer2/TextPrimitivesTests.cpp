/*
 * Tests the text helpers beneath the dictation steps: tokenising, edit distance, script detection,
 * number words, cached and gated regular expressions, and a literal prefilter. The regex tests tie
 * the parts together, since escaping, case folding and offsets must agree between compiled
 * expressions and the code that calls them. The prefilter is checked against a real
 * case-insensitive search on the same rows, so the two cannot drift apart unnoticed.
 */
#include "Layer2TestSupport.h"
#include "Text/Regex.h"
#include "Text/TextPrimitives.h"

#include <gtest/gtest.h>
#include <thread>

using namespace wf;

TEST(TextPrimitives, WordTokensTrimPunctuationAndLowerCase) {
    // Punctuation goes only at the edges of a word: "(30%)" becomes "30", while the hyphen inside
    // "E-Mail" stays. A piece made of nothing but punctuation yields no token rather than an empty
    // one.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"", {}},
        {"   \t\n ", {}},
        {"!?, –", {}},
        {"  Der   Hund.  ", {"der", "hund"}},
        {"Hallo, Welt!", {"hallo", "welt"}},
        {"E-Mail (30%)", {"e-mail", "30"}},
        {"STRASSE Äpfel", {"strasse", "äpfel"}},
    };
    for (const auto& [input, expected] : cases) {
        std::vector<std::string> tokens;
        for (const auto& token : TextPrimitives::wordTokens(u16(input))) {
            tokens.push_back(u8(token));
        }
        EXPECT_EQ(tokens, expected) << input;
    }
}

// Going from "Straße" to "Strasse" costs 2, one replacement of ß by s and one inserted s. An
// accented letter costs 1 against its plain form however many code units it takes.
TEST(TextPrimitives, LevenshteinCountsUserPerceivedCharacters) {
    struct Row {
        std::string a, b;
        std::size_t distance;
    };
    const std::vector<Row> rows{
        {"", "abc", 3},
        {"abc", "", 3},
        {"Haus", "haus", 1},
        {"Straße", "Strasse", 2},
        {"Cafe\xCC\x81", "Cafe", 1},        // e + combining acute is one character
        {"Caf\xC3\xA9", "Cafe\xCC\x81", 1}, // precomposed vs combining: different characters
        {"kubernetis", "kubernetes", 1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TextPrimitives::levenshtein(u16(row.a), u16(row.b)), row.distance)
            << row.a << " / " << row.b;
    }
}

TEST(TextPrimitives, CyrillicBlockOnly) {
    EXPECT_TRUE(TextPrimitives::containsCyrillic(u16("Hallo Квен Welt")));
    EXPECT_TRUE(TextPrimitives::containsCyrillic(u16("abcд")));
    EXPECT_FALSE(TextPrimitives::containsCyrillic(u16("αβγ Ωmega")));
    // Bytes D4 80 encode the code point directly after U+04FF, the end of the basic Cyrillic
    // block, so this pins the upper bound of the range.
    EXPECT_FALSE(TextPrimitives::containsCyrillic(u16("\xD4\x80"))); // U+0500, Cyrillic supplement
    EXPECT_FALSE(TextPrimitives::containsCyrillic(u16("")));
}

TEST(TextPrimitives, NumberWordTables) {
    // The size is pinned, so a word added to or dropped from the table has to be matched here.
    EXPECT_EQ(TextPrimitives::numberWords().size(), 29u);
    EXPECT_EQ(TextPrimitives::unitWords().at(u"eins"), 1);
    EXPECT_EQ(TextPrimitives::tensWords().at(u"dreißig"), 30);
    // "eine" is also the German article, and it must not be found as a number although "eins" is
    // one.
    EXPECT_FALSE(TextPrimitives::numberWords().contains(u"eine"));
}

TEST(Regex, BadPatternAnswersNoneEveryTime) {
    // Asks repeatedly because the later lookups may be answered from the cache; a remembered
    // failure must still come back as an empty optional.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(cachedRegex(u"(unbalanced[", RegexOptions::caseInsensitive).has_value());
    }
}

TEST(Regex, CacheSharesCompiledExpressionsPerPatternAndOptions) {
    const auto first = cachedRegex(u"\\bstraße\\b", RegexOptions::caseInsensitive);
    const auto second = cachedRegex(u"\\bstraße\\b", RegexOptions::caseInsensitive);
    const auto plain = cachedRegex(u"\\bstraße\\b");
    ASSERT_TRUE(first && second && plain);
    EXPECT_EQ(first->count(u16("STRASSE und Straße")), 2u); // full case folding: ß matches SS
    // Without the option only the lower-case word matches, which also shows that the two option
    // sets do not share one cache entry.
    EXPECT_EQ(plain->count(u16("STRASSE und straße")), 1u);

    // Concurrent first use of one key gives working expressions everywhere.
    std::vector<std::thread> threads;
    // The threads only tally here, and the assertion runs after the joins. The counter is captured
    // by reference, so the joins must also come before it leaves scope.
    std::atomic<int> working{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (auto r = cachedRegex(u"\\bparallel\\d+", RegexOptions::none);
                r && r->count(u"parallel7") == 1) {
                ++working;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(working.load(), 8);
}

TEST(Regex, WordBoundariesUmlautsAndUtf16Offsets) {
    // The first text holds "komma" three times, but only the last is a word of its own: ü follows
    // the first and ß precedes the second.
    const Regex regex = compileRegex(u"\\b(komma)\\b", RegexOptions::caseInsensitive);
    // "Müll" and "Maß" are words: \b must not split at ü or ß.
    EXPECT_EQ(regex.count(u16("Kommaüber Maßkomma Komma")), 1u);
    const std::u16string text = u16("😀 Komma");
    const auto match = regex.firstMatch(text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->range(1).location, 3); // the emoji is two UTF-16 code units
    // Ranges are offsets into the searched text, so the group has to be read from that same
    // string.
    EXPECT_EQ(u8(match->group(text, 1)), "Komma");
}

TEST(Regex, EscapingKeepsLiteralsLiteral) {
    // Dot, parentheses, dollar and backslash all mean something in a pattern. If the dot stayed
    // unescaped, "aXb(c)$1\" would match below.
    const std::u16string literal = u"a.b(c)$1\\";
    const Regex regex = compileRegex(Regex::escapedPattern(literal));
    EXPECT_EQ(regex.count(u"xa.b(c)$1\\y"), 1u);
    EXPECT_EQ(regex.count(u"aXb(c)$1\\"), 0u);
    // Templates need their own escaping because $1 refers to a group there, and the pattern "x"
    // has none.
    EXPECT_EQ(compileRegex(u"x").replaceAll(u"x", Regex::escapedTemplate(u"$1\\")), u"$1\\");
}

// The index may only rule out a literal that a case-insensitive pattern
// cannot find either: it folds as ICU matches ("ß" ~ "ss", long s, Kelvin).
TEST(LiteralIndex, RulesOutExactlyWhatCaseInsensitiveMatchingCannotFind) {
    struct Row {
        const char* text;
        const char* literal;
        bool found;
    };
    // The negative rows are near misses: two spaces against one, "fachbegrif 1" where the text has
    // a second f before the space, and a literal longer than its text. "koln" shows that folding
    // does not strip the umlaut.
    for (const Row& row : std::vector<Row>{
             {"Wir fahren nach KOELN", "koeln", true},
             {"die Blumen gießen", "Giessen", true},
             {"GIESSEN liegt in Hessen", "gießen", true},
             {"ein Maß Bier", "MASS", true},
             {"Bu\u017Fe", "buse", true},       // long s
             {"5 \u212Aelvin", "kelvin", true}, // Kelvin sign
             {"der Kubontes Cluster", "kubontes cluster", true},
             {"der Kubontes Cluster", "kubontes  cluster", false},
             {"Fachbegriff 12", "fachbegrif 1", false},
             {"Köln", "koln", false},
             {"a", "ab", false},
         }) {
        const auto text = u16(row.text);
        const auto literal = u16(row.literal);
        const LiteralIndex index(text);
        // The index takes the raw text, but the literal must be folded by the caller before the
        // query.
        EXPECT_EQ(index.mayContain(UnicodeText::foldCase(literal)), row.found)
            << row.text << " / " << row.literal;
        const auto regex = compileRegex(Regex::escapedPattern(literal), RegexOptions::caseInsensitive);
        // The same expected value is used for the regex, so a row passes only if index and search
        // agree.
        EXPECT_EQ(regex.firstMatch(text).has_value(), row.found) << row.text << " / " << row.literal;
    }
}

// A gate that finds nothing stands for "no match"; an open gate changes nothing.
TEST(Regex, GatedPatternRunsOnlyWhereItsGateFinds) {
    const Regex amount = compileRegex(u"(\\d+) Euro", RegexOptions::caseInsensitive);
    const Regex gated = amount.gatedBy(compileRegex(u"euro", RegexOptions::caseInsensitive));
    // "dollar" does not occur in the text, so this gate stays closed although the amount pattern
    // itself would match twice.
    const Regex shut = amount.gatedBy(compileRegex(u"dollar", RegexOptions::caseInsensitive));
    const std::u16string text = u"5 Euro und 7 EURO";
    EXPECT_EQ(gated.count(text), 2u);
    EXPECT_EQ(gated.replaceAll(text, u"$1 €"), u"5 € und 7 €");
    EXPECT_EQ(shut.count(text), 0u);
    EXPECT_TRUE(shut.matches(text).empty());
    EXPECT_FALSE(shut.firstMatch(text, 0).has_value());
    // With the gate closed, replacing must hand back the input, not an empty string.
    EXPECT_EQ(shut.replaceAll(text, u"$1 €"), text);
}
