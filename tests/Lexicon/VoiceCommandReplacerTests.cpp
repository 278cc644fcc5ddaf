/*
 * Checks the step that turns spoken German commands such as "Komma" or "Klammer auf" into
 * characters and leaves the same words alone where they are meant as words. Most tests send rows
 * of spoken text through apply() and compare the whole result, so replacement, context rules and
 * the closing of gaps are tested together. The context rules are also called one by one in the
 * last test, where a wrong decision is easier to locate. Texts are converted to UTF-16 on the way
 * in and back to UTF-8 on the way out, and log lines are caught by a capture object that lives for
 * one row.
 */
#include "Layer2/Layer2Log.h"
#include "Layer2/VoiceCommandReplacer.h"
#include "Text/UnicodeText.h"

#include <gtest/gtest.h>
#include <mutex>

using namespace wf;

namespace {

// The replacer counts positions in UTF-16 units, where an emoji such as 😀 takes two, so offsets
// taken from the UTF-8 text would not fit.
std::u16string u16(const std::string& text) {
    return UnicodeText::fromUtf8(text);
}
std::string u8(std::u16string_view text) {
    return UnicodeText::toUtf8(text);
}

struct Row {
    const char* spoken;
    const char* expected;
};

// Collects the step's log lines while it lives.
class Layer2LogCapture {
public:
    Layer2LogCapture() {
        // The callback holds a pointer to this object, so it must not outlive it. The mutex member
        // rules out copying, which would leave the pointer at the wrong object.
        Layer2Log::install([this](std::string_view line) {
            std::lock_guard guard(lock_);
            // The view is copied into a string of its own, because the text behind it need not
            // last beyond the call.
            lines_.emplace_back(line);
        });
    }
    // No earlier sink is saved or put back, so two captures must not overlap.
    ~Layer2LogCapture() { Layer2Log::install(nullptr); }
    std::vector<std::string> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

} // namespace

TEST(VoiceCommandReplacer, SpokenCommandsBecomeCharactersAndWordsStayWords) {
    // The same word can go either way, depending on what stands before it. "mit einem kleinen
    // Fragezeichen" keeps the noun because the adjective leads back to an article, while "kleinen
    // Komma" has none and becomes a comma. "Sein Komma fehlt" keeps it as well, but in "das kann
    // sein Komma oder nicht" it is a command. Brackets and quotes need a partner: "Klammer zu"
    // stays text unless a bracket is open, be it spoken or already written as "(", and three equal
    // quote words stay as they are. Inside a Zitat block, Komma is not replaced.
    const std::vector<Row> rows{
        // punctuation words, with the recogniser's own marks taken in
        {"Hallo Komma wie geht es", "Hallo, wie geht es"},
        {"Hallo, Komma, wie geht es", "Hallo, wie geht es"},
        {"Wie geht es Fragezeichen", "Wie geht es?"},
        {"Achtung Ausrufezeichen", "Achtung!"},
        {"Wichtig Doppelpunkt eins", "Wichtig: eins"},
        {"Folgendes Doppelpunkt eins", "Folgendes Doppelpunkt eins"},
        {"erstens Semikolon zweitens Strichpunkt drittens", "erstens; zweitens; drittens"},
        {"Ende Punkt", "Ende."},
        {"und Schrägstrich oder", "und/oder"},
        {"und schräger oder", "und/oder"},
        // the word itself is wanted or mentioned
        {"wörtlich Komma", "Komma"},
        {"das Wort Komma", "das Wort Komma"},
        {"dieses Zeichen Fragezeichen", "dieses Zeichen Fragezeichen"},
        // noun contexts
        {"ein Komma", "ein Komma"},
        {"mit Komma", "mit Komma"},
        {"mit einem kleinen Fragezeichen", "mit einem kleinen Fragezeichen"},
        {"kleinen Komma", "kleinen,"},
        {"ein, Komma", "ein, Komma"},
        {"Sein Komma fehlt", "Sein Komma fehlt"},
        {"das kann sein Komma oder nicht", "das kann sein, oder nicht"},
        {"Der Satz endet. Punkt", "Der Satz endet."},
        {"der Punkt ist wichtig", "der Punkt ist wichtig"},
        {"Punkt drei", "Punkt drei"},
        {"Punkt 2", "Punkt 2"},
        {"Punkt eine Sache", "Punkt eine Sache"},
        {"es wird immer schräger", "es wird immer schräger"},
        {"schräger als gedacht", "schräger als gedacht"},
        {"A schräger B", "A/B"},
        {"immer schräger wird", "immer schräger wird"},
        // ellipsis
        {"Punkt Punkt Punkt.", "…"},
        {"und dann Punkt, Punkt, Punkt", "und dann …"},
        // brackets
        {"Klammer auf Test Klammer zu", "(Test)"},
        {"öffnende Klammer Test schließende Klammer", "(Test)"},
        {"Test Klammer zu", "Test Klammer zu"},
        {"(Test Klammer zu", "(Test)"},
        {"eckige Klammer auf eins eckige Klammer zu", "[eins]"},
        {"geschweifte Klammer auf x geschweifte Klammer schließen", "{x}"},
        {"spitze Klammer auf T spitze Klammer zu", "< T >"}, // angle brackets keep their spaces
        // quotes
        {"Anführungszeichen Hallo Anführungszeichen", "„Hallo“"},
        {"Anführungszeichen a Anführungszeichen b Anführungszeichen c",
         "Anführungszeichen a Anführungszeichen b "
         "Anführungszeichen c"},
        {"Anführungszeichen auf Hallo Anführungszeichen zu", "„Hallo“"},
        {"Anfangszeichen Hallo Anführungs Zeichen", "„Hallo“"},
        {"Er sagte Anführungszeichen. Das stimmt.", "Er sagte „Das stimmt“."},
        {"Zitat Anfang er sagte Komma nein Zitat Ende", "„er sagte Komma nein“"},
        {"ich zitiere sein Satz Zitatende", "„sein Satz“"},
        {"Zitat Ende", "Zitat Ende"},
        // comparisons only in the coding domain
        {"x kleiner als y", "x kleiner als y"},
        // text before a command keeps UTF-16 offsets right
        {"😀 Komma 🎉 Fragezeichen", "😀, 🎉?"},
        {"👍🏽 schräger 👎 ok", "👍🏽 schräger 👎 ok"},
    };
    // The first flag switches the replacing on, the second adds the comparisons of the coding
    // domain. With it off, "kleiner als" has to stay text.
    const VoiceCommandReplacer replacer(true, false);
    for (const auto& row : rows) {
        EXPECT_EQ(u8(replacer.apply(u16(row.spoken))), row.expected) << "spoken: " << row.spoken;
    }
}

// The clean-up closes the gaps the replaced commands leave, but a mark the
// text quotes or sets apart names the character and stays where it stands;
// private-use characters the text holds itself come back unchanged.
TEST(VoiceCommandReplacer, QuotedOrSetApartMarksSurviveTheCleanUp) {
    const VoiceCommandReplacer step(true, false);
    // Several rows mix a mark that must stay with a spoken command, so that the clean-up really
    // runs. In the row with „,“ the quoted comma is untouched while the spoken one closes up to
    // the quotation mark; the dot of .profile keeps the space before it.
    const std::vector<Row> rows{
        {"Trenner ist das Komma „,“ oder ein Leerzeichen „ “.",
         "Trenner ist das Komma „,“ oder ein Leerzeichen „ “."},
        {"Der Punkt . ersetzt ein Zeichen, das Semikolon ; trennt Befehle.",
         "Der Punkt . ersetzt ein Zeichen, das Semikolon ; trennt Befehle."},
        {"Zeichen wie (?, !, ]) und ein Komma", "Zeichen wie (?, !, ]) und ein Komma"},
        {"Lies die .bashrc Komma dann die .profile", "Lies die .bashrc, dann die .profile"},
        {"Er sagte „,“ Komma dann Punkt", "Er sagte „,“, dann."},
        {"Symbol \uF02C und Komma danach", "Symbol \uF02C und, danach"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(u8(step.apply(u16(row.spoken))), row.expected) << row.spoken;
    }
}

TEST(VoiceCommandReplacer, CodingDomainAddsComparisons) {
    const VoiceCommandReplacer coding(true, true);
    // Comparison signs keep a space on both sides, whereas the brackets in the next check close up
    // to their content.
    EXPECT_EQ(u8(coding.apply(u16("x kleiner als y und a größer als b"))), "x < y und a > b");
    EXPECT_EQ(u8(coding.apply(u16("Klammer auf a kleiner als b Klammer zu"))), "(a < b)");
}

TEST(VoiceCommandReplacer, TextWithoutCommandsComesBackByteForByte) {
    const VoiceCommandReplacer replacer(true, false);
    // The gaps are closed only after a replacement, so without a command even double spaces and a
    // space before a comma remain. "Punktlandung" and "Kommabereich" merely begin with command
    // words and must not match.
    for (const char* text :
         {"Ein  Satz   mit\tAbständen ,  und   Zeichen ( so ) .", "  führende Leerzeichen  ",
          "Zeile eins \n  Zeile zwei", "Punktlandung im Kommabereich"}) {
        EXPECT_EQ(u8(replacer.apply(u16(text))), text);
    }
    // With the first flag off, a text that does hold a command passes through as it is.
    EXPECT_EQ(VoiceCommandReplacer(false, false).apply(u16("Hallo Komma Welt")), u16("Hallo Komma Welt"));
    EXPECT_EQ(replacer.apply(u""), u"");
}

TEST(VoiceCommandReplacer, UnclosedQuotesAndNounQuotesAreLogged) {
    const VoiceCommandReplacer replacer(true, false);
    struct LogRow {
        const char* spoken;
        const char* expected;
        const char* line;
    };
    // An opening quote without an end is still replaced, and the log line is the only sign that it
    // stayed open. In the last row "in" marks the third quote word as a noun; without it the other
    // two form a pair, unlike three plain ones in a row, which all stay text.
    const std::vector<LogRow> rows{
        {"Anführungszeichen auf Hallo", "„Hallo", "voicecmd=unclosed-quotes"},
        {"Zitat Anfang offen", "„offen", "voicecmd=unclosed-quote-block"},
        {"Anführungszeichen a Anführungszeichen in Anführungszeichen", "„a“ in Anführungszeichen",
         "voicecmd=quote-noun-kept"},
    };
    for (const auto& row : rows) {
        // A new capture for each row, set up before apply() runs, keeps the lines of earlier rows
        // out. The comparison also fails if more than one line is written.
        Layer2LogCapture logs;
        EXPECT_EQ(u8(replacer.apply(u16(row.spoken))), row.expected);
        EXPECT_EQ(logs.lines(), std::vector<std::string>{row.line}) << row.spoken;
    }
}

TEST(VoiceCommandContext, WordContextTests) {
    using R = VoiceCommandReplacer;
    enum class Test { nounish, nounDirective, adjectiveChain, quoteNoun, comparative };
    struct Row {
        const char* text;
        const char* word;
        Test test;
        bool expected;
    };
    // The rules differ in how far back they look. Before "ein, Komma" the nounish test sees past
    // the comma to the article, while the adjective chain stops at it. "ein kleines rundes" leads
    // from one inflected adjective to the next and ends at "ein"; in "ein sehr kleines" the
    // uninflected "sehr" breaks the chain.
    const std::vector<Row> rows{
        {"ein Komma", "Komma", Test::nounish, true},
        {"Hallo Komma", "Komma", Test::nounDirective, false},
        {"ein, Komma", "Komma", Test::nounish, true},
        {"ein, Komma", "Komma", Test::adjectiveChain, false},
        {"ein sehr kleines Komma", "Komma", Test::adjectiveChain, false},
        {"ein kleines rundes Komma", "Komma", Test::adjectiveChain, true},
        {"zwischen Anführungszeichen", "Anführungszeichen", Test::quoteNoun, true},
        {"Anführungszeichen", "Anführungszeichen", Test::quoteNoun, false},
        {"schräger", "schräger", Test::comparative, true},
        {"A schräger B", "schräger", Test::comparative, false},
    };
    for (const auto& row : rows) {
        const std::u16string text = u16(row.text);
        const std::u16string word = u16(row.word);
        // Finds the first occurrence, so the word has to be in the text and, if it is repeated,
        // the first one is tested.
        const std::size_t pos = text.find(word);
        bool result = false;
        switch (row.test) {
        case Test::nounish:
            result = R::precedingTokenIsNounishContext(text, pos);
            break;
        case Test::nounDirective:
            result = R::punctuationDirectiveIsNoun(text, pos);
            break;
        case Test::adjectiveChain:
            result = R::precedingAdjectiveChainAnchorsAtDeterminer(text, pos);
            break;
        case Test::quoteNoun:
            result = R::quoteCommandIsNoun(text, pos);
            break;
        case Test::comparative:
            // This rule takes a position and a length, not just a position like the others.
            result = R::schraegerIsComparative(text, {pos, word.size()});
            break;
        }
        EXPECT_EQ(result, row.expected) << row.text;
    }
    EXPECT_TRUE(R::isAdjectivelyInflected(u"kleinen"));
    // An ending in -e alone does not count as inflected here.
    EXPECT_FALSE(R::isAdjectivelyInflected(u"rote"));
    // The words for direction, shape and bracket are needed in lower case; "klammer" alone says
    // neither open nor close, so there is no character to return.
    EXPECT_EQ(R::bracketReplacement(u"schließende eckige klammer"), u"]");
    EXPECT_EQ(R::bracketReplacement(u"klammer"), std::nullopt);
    // Three round brackets open and two close, which leaves 1. The "<" does not count, or the
    // result would be 2.
    EXPECT_EQ(R::literalOpenBracketBalance(u"(a) ((b) <"), 1);
    // Four closing brackets against three opening ones would add up to -1, but the balance does
    // not fall below zero. The square one at the end also offsets the round one still open, so the
    // kinds are not kept apart.
    EXPECT_EQ(R::literalOpenBracketBalance(u"] (a) ((b) ]"), 0);
}
