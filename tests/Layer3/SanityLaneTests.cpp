// Sanity-lane support and the six lanes, each on its own.
#include "Layer3/AnswerSlipSanityLane.h"
#include "Layer3/ContentTokenLossSanityLane.h"
#include "Layer3/GrowthSanityLane.h"
#include "Layer3/InterrogativePreservationSanityLane.h"
#include "Layer3/SanityLaneSupport.h"
#include "Layer3/SubsetTruncationSanityLane.h"
#include "Layer3/TokenOverlapSanityLane.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

namespace S = SanityLaneSupport;

// Because the result is a std::set, the order and repeats of the listed words have no effect on a
// comparison.
std::set<QString> set(std::initializer_list<const char*> words) {
    std::set<QString> out;
    for (const char* w : words) {
        out.insert(QString::fromUtf8(w));
    }
    return out;
}

// Two ways of cutting text are told apart here. bagTokens splits at the hyphen, so "E-Mail" gives
// "e" and "mail", and it keeps repeats out because it yields a set. contentTokenList keeps
// "e-mail" whole, preserves the order of the text and drops stop words: "Der Hund und die Katze."
// loses "der", "und" and "die". Both lower-case the words and shed the punctuation around them.
TEST(SanityLaneSupportTest, Tokenisers) {
    EXPECT_EQ(S::bagTokens("Hallo, Welt! Hallo?"), set({"hallo", "welt"}));
    EXPECT_EQ(S::bagTokens("E-Mail"), set({"e", "mail"}));
    EXPECT_EQ(S::contentTokenList("Der Hund und die Katze."), (std::vector<QString>{"hund", "katze"}));
    EXPECT_EQ(S::contentTokenList("„Test“"), (std::vector<QString>{"test"}));
    EXPECT_EQ(S::contentTokenList("E-Mail senden"), (std::vector<QString>{"e-mail", "senden"}));
    EXPECT_TRUE(S::contentTokenList("").empty());
    // Five words, three of them stop words.
    EXPECT_EQ(S::contentTokenCount("Ich habe das Auto gewaschen"), 2);
    // The count includes repeats while the set does not: three times "Auto" is 3 for one and 1 for
    // the other.
    EXPECT_EQ(S::contentTokenCount("Auto Auto Auto"), 3);
    EXPECT_EQ(S::contentTokenSet("Auto Auto Auto").size(), 1u);
    // Full Unicode lower-casing before the stop-word test.
    EXPECT_EQ(S::contentTokenCount("ÜBER FÜR Straße"), 1);
}

TEST(SanityLaneSupportTest, StopWordsHaveNoDuplicates) {
    // The exact size is pinned, so adding or removing a stop word has to change this number as
    // well.
    EXPECT_EQ(S::stopwords().size(), 151u);
}

TEST(SanityLaneSupportTest, FirstWordAndAnswerParticles) {
    // Blanks, dots and the opening quotation mark are skipped before the first word. Text without
    // a word gives no value at all, not an empty string.
    EXPECT_EQ(S::firstWordLowercased("  ... „Wann“ kommt er?"), "wann");
    EXPECT_FALSE(S::firstWordLowercased(" ?! … - ").has_value());
    EXPECT_FALSE(S::firstWordLowercased("").has_value());

    // A particle counts only with a comma directly behind it: "ja. gern" and a bare "ja" fail, and
    // "jawohl" is a different word. Tabs, newlines and spaces in front are skipped, but a no-break
    // space (U+00A0) is not.
    const std::pair<const char*, bool> particles[] = {
        {"ja, gern", true}, {"ja. gern", false},       {"\tnein danke", true},    {"jawohl", false},
        {"ja", false},      {"  \n doch, klar", true}, {"natürlich, gern", true}, {"\u00A0ja, gern", false},
    };
    for (const auto& [text, expected] : particles) {
        EXPECT_EQ(S::startsWithAnswerParticle(QString::fromUtf8(text)), expected) << text;
    }
}

TEST(SanityLaneSupportTest, Jaccard) {
    // One shared word, "b", out of three distinct ones gives 1/3. Two empty sets have an empty
    // union and count as identical, so the result is 1 and not 0/0.
    EXPECT_DOUBLE_EQ(S::jaccard(set({"a", "b"}), set({"b", "c"})), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(S::jaccard({}, {}), 1.0);
    EXPECT_DOUBLE_EQ(S::jaccard(set({"a"}), {}), 0.0);
}

TEST(SanityLaneSupportTest, PatternPredicates) {
    EXPECT_TRUE(S::outputContainsURL("Schau auf beispiel.de nach"));
    // The scheme matches in any case and needs no dotted host after it. A dot between digits, as
    // in "2.0", does not make a URL.
    EXPECT_TRUE(S::outputContainsURL("HTTPS://x"));
    EXPECT_TRUE(S::outputContainsURL("www.irgendwas"));
    EXPECT_FALSE(S::outputContainsURL("Version 2.0"));
    // Four digits in a row count as a compressed number, two separate pairs do not.
    EXPECT_TRUE(S::outputContainsCompressedNumber("Zimmer 1234"));
    EXPECT_FALSE(S::outputContainsCompressedNumber("12 und 34"));
    EXPECT_TRUE(S::looksLikeNumberDictation("dreiundzwanzig"));
    // Digits satisfy the general check but not the number-word check, which wants a spelled-out
    // number. "Fünfeck" only begins with one and is refused.
    EXPECT_TRUE(S::looksLikeNumberDictation("Raum 5"));
    EXPECT_FALSE(S::looksLikeNumberWordDictation("Raum 5"));
    EXPECT_TRUE(S::looksLikeNumberWordDictation("Raum fünf"));
    EXPECT_TRUE(S::looksLikeNumberWordDictation("ZWÖLF Leute"));
    EXPECT_FALSE(S::looksLikeNumberWordDictation("Fünfeck"));
}

struct LaneCase {
    const char* input;
    const char* output;
    bool trips;
};

// Runs every row through one lane. A trip carries the lane's own id as its reason, except that the
// growth lane reports "sanity". The message repeats id, input and output, since the rows share the
// same assertion lines and could not be told apart otherwise.
void expectLane(const SmoothingSanityLane& lane, std::initializer_list<LaneCase> cases) {
    for (const LaneCase& c : cases) {
        const SanityVerdict verdict = lane.evaluate(QString::fromUtf8(c.input), QString::fromUtf8(c.output));
        if (c.trips) {
            EXPECT_EQ(verdict,
                      SanityVerdict::trip(lane.id() == "growth" ? QStringLiteral("sanity") : lane.id()))
                << lane.id().toStdString() << ": " << c.input << " -> " << c.output;
        } else {
            EXPECT_EQ(verdict, SanityVerdict::pass())
                << lane.id().toStdString() << ": " << c.input << " -> " << c.output;
        }
    }
}

// The lane trips only when the length ratio lies outside 0.15 to 2.0 and the length also differs
// by more than 30. Ten to 35 characters is a ratio of 3.5 but a difference of 25, so it passes. An
// empty input has no ratio to judge; there 31 characters trip and 30 do not.
TEST(SanityLaneTest, Growth) {
    const GrowthSanityLane lane(2.0, 0.15, 30);
    const std::string ten(10, 'a');
    const std::string hundred(100, 'a');
    // LaneCase holds bare pointers into these strings, so they have to outlive the expectLane
    // call.
    const std::string s35(35, 'b'), s45(45, 'b'), s10(10, 'b'), s15(15, 'b'), s30(30, 'b'), s31(31, 'b');
    expectLane(lane, {
                         {ten.c_str(), s35.c_str(), false},     // ratio 3.5, delta 25
                         {ten.c_str(), s45.c_str(), true},      // delta 35
                         {hundred.c_str(), s10.c_str(), true},  // ratio 0.1, delta 90
                         {hundred.c_str(), s15.c_str(), false}, // ratio exactly 0.15
                         {"", s31.c_str(), true},
                         {"", s30.c_str(), false},
                     });
    // Lengths count user-perceived characters: ten flags are ten characters.
    const QString flags = QString::fromUtf8("🇩🇪🇩🇪🇩🇪🇩🇪🇩🇪🇩🇪🇩🇪🇩🇪🇩🇪🇩🇪");
    EXPECT_FALSE(lane.evaluate(QString(10, 'x'), flags).tripped());
    EXPECT_EQ(lane.displayName(), "Längen-Sanity");
}

// Outputs with fewer than three distinct tokens are not judged, which is why the first row passes
// without a single shared word. From three on, a Jaccard value below 0.3 trips. Word order plays
// no part.
TEST(SanityLaneTest, TokenOverlap) {
    const TokenOverlapSanityLane lane(0.3, 3);
    expectLane(lane, {
                         {"eins zwei drei vier", "Katze Hund", false}, // two distinct output tokens
                         {"Anna kommt heute Abend", "heute Abend kommt Anna", false}, // Jaccard 1
                         {"alpha beta", "alpha gamma delta", true},                   // 1 of 4 = 0.25
                         {"", "völlig andere Worte hier", false},                     // empty input bag
                     });
}

// A trip needs a question as input and an output that opens with a particle and comma in any case.
// If the input already opens with "Ja,", the speaker said it and the output may keep it.
TEST(SanityLaneTest, AnswerParticle) {
    const AnswerSlipSanityLane lane;
    expectLane(lane, {
                         {"Kommst du morgen?", "Ja, ich komme morgen.", true},
                         {"Kommst du morgen.", "Ja, ich komme morgen.", false},
                         {"Ja, kommst du morgen?", "Ja, kommst du morgen?", false},
                         {"Kommst du morgen?", "Ja. Ich komme morgen.", false},
                         {"Kommst du morgen?", "Kommst du morgen?", false},
                         {"Kommst du morgen?", "NEIN, ich komme nicht.", true},
                     });
}

// Only a question that opens with a question word is held to its question mark, so "Gestern kam
// der Zug?" may lose it. Quotation marks around either text do not hide the word or the mark. A
// lone "?" has no first word and passes.
TEST(SanityLaneTest, QuestionPreservation) {
    const InterrogativePreservationSanityLane lane;
    expectLane(lane, {
                         {"Wann kommt der Zug?", "Wann kommt der Zug.", true},
                         {"Gestern kam der Zug?", "Gestern kam der Zug.", false},
                         {"„Wann kommt der Zug?“", "Wann kommt der Zug.", true},
                         {"Wann kommt der Zug?", "„Wann kommt der Zug?“", false},
                         {"Wann kommt der Zug.", "Wann kommt der Zug.", false},
                         {"?", "Nichts.", false},
                     });
}

// With at least three content tokens in the input, keeping fewer than half of them trips: three of
// six pass, two of six do not. An output with a URL, or with digits in place of dictated number
// words, is let through, because there words shrink without content being lost.
TEST(SanityLaneTest, ContentTokenLoss) {
    const ContentTokenLossSanityLane lane(3);
    const char* six = "Hund Katze Maus Vogel Fisch Pferd";
    expectLane(lane, {
                         {six, "Hund Katze Maus", false}, // exactly half
                         {six, "Hund Katze", true},
                         {"Hund Katze", "", false}, // two content tokens never trip
                         {six, "siehe beispiel.de", false},
                         {"Zimmer eins zwei drei vier fünf", "Zimmer 12345", false},
                     });
}

// Trips when the output uses only words of the input and at least a third of them are gone. Two
// missing of six gives 3 × 2 = 6 and trips, one missing gives 3 and passes. An empty output and an
// input below three tokens are left alone.
TEST(SanityLaneTest, SubsetTruncation) {
    const SubsetTruncationSanityLane lane(3);
    const char* six = "alpha bravo charlie delta echo foxtrot";
    expectLane(lane, {
                         {six, "alpha bravo charlie delta", true},       // 3 × 2 ≥ 6
                         {six, "alpha bravo charlie delta echo", false}, // 3 < 6
                         {six, "alpha bravo golf", false},               // adds a word of its own
                         {six, "", false},
                         {"alpha bravo", "alpha", false},
                     });
}

} // namespace
} // namespace wf
