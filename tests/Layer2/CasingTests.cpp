/*
 * Runs short German dictations through the steps that fix capitals and closing punctuation, and
 * compares the whole result, so a stray change elsewhere in the text fails too. The rows are UTF-8
 * literals; u16 converts them for the step and u8 converts the result back. Most tables pair rows
 * that must change with near misses that must stay, and the near misses mark the limits of a rule.
 * The period step also depends on the kind of target field, so its rows carry a third column.
 */
#include "Layer2/AcronymCaseNormalizer.h"
#include "Layer2/TrailingPunctuationSuppressor.h"
#include "Layer2TestSupport.h"

#include <gtest/gtest.h>

using namespace wf;

namespace {

// Takes a callable instead of a step, so a configured object and one built on the spot both fit.
// EXPECT_EQ lets the loop run on after a mismatch, and the printed input tells which row failed.
template <class Apply> void expectTable(Apply apply, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(u8(apply(u16(c.input))), c.expected) << "input: " << c.input;
    }
}

} // namespace

// The plural s stays small ("Guis" gives "GUIs") and a hyphen ends the word ("Ki-Modell"). "Kind"
// stays although it starts with "Ki", and all-lower-case "api" is left as typed.
TEST(AcronymCaseNormalizer, CapitalisesKnownAcronymsUnlessTheLexiconOwnsThem) {
    const AcronymCaseNormalizer plain({});
    expectTable([&](auto t) { return plain.apply(t); },
                {
                    {"Die Api ist gut", "Die API ist gut"},
                    {"zwei Guis und ein Llm", "zwei GUIs und ein LLM"},
                    {"Kind", "Kind"},
                    {"api und API", "api und API"},
                    {"Ki-Modell", "KI-Modell"},
                });
    // Neither rule is spelled "Api", yet "Api" stays, so a lexicon entry protects its word
    // whatever the case. "Gui" has no entry and is still capitalised.
    const AcronymCaseNormalizer owned({LexiconRule::from({std::nullopt, u"Apis", std::nullopt}),
                                       LexiconRule::from({std::nullopt, u"api", std::nullopt})});
    expectTable([&](auto t) { return owned.apply(t); }, {{"Apis", "Apis"}, {"Api", "Api"}, {"Gui", "GUI"}});
}

// "Adr" is also the German abbreviation of "Adresse": capitals only where the
// neighbours show the acronym.
TEST(AcronymCaseNormalizer, LeavesTheGermanAbbreviationAdrInRunningText) {
    const AcronymCaseNormalizer plain({});
    // "RID" beside the word is enough evidence, before or after it and across a slash, whereas the
    // slash in "Adr/Prefixlänge" alone is not. The plural "Adrs" needs no such neighbour. The last
    // row shows that this caution does not spread to other acronyms.
    expectTable(
        [&](auto t) { return plain.apply(t); },
        {
            {"Der Parameter Adr gibt die Zieladresse an.", "Der Parameter Adr gibt die Zieladresse an."},
            {"Bitte Adr. und Tel. eintragen", "Bitte Adr. und Tel. eintragen"},
            {"setzt Adr/Prefixlänge der Schnittstelle", "setzt Adr/Prefixlänge der Schnittstelle"},
            {"Die Ziel-Adr fehlt", "Die Ziel-Adr fehlt"},
            {"Die Fahrt fällt unter das Adr", "Die Fahrt fällt unter das ADR"},
            {"Adr und RID regeln den Transport", "ADR und RID regeln den Transport"},
            {"Regeln nach RID/Adr", "Regeln nach RID/ADR"},
            {"zwei Adrs", "zwei ADRs"},
            {"Die Api und die Gui", "Die API und die GUI"},
        });
}

// The host keeps its capital ("Example.org"). Mixed case such as "hTTp" is left alone, and without
// "://" the word "HTTPS" is ordinary text.
TEST(URISchemeNormalizer, LowerCasesTheSchemeOnly) {
    expectTable([](auto t) { return URISchemeNormalizer().apply(t); },
                {
                    {"HTTPS://Example.org", "https://Example.org"},
                    {"Http://a.de", "http://a.de"},
                    {"hTTp://a.de", "hTTp://a.de"},
                    {"HTTPS ist sicher", "HTTPS ist sicher"},
                });
}

// A single newline does not start a paragraph, two do. Blanks after the break are skipped, but a
// digit ends the search, so the P in "2 Punkte" is not what gets raised. A leading "ß" becomes
// "SS", which makes the text one character longer than the input.
TEST(SentenceCaseAfterBreak, CapitalisesParagraphStarts) {
    expectTable([](auto t) { return SentenceCaseAfterBreak().apply(t); },
                {
                    {"Erster Absatz.\n\nund dann weiter", "Erster Absatz.\n\nUnd dann weiter"},
                    {"Zeile\nund dann", "Zeile\nund dann"},
                    {"A\n\n2 Punkte", "A\n\n2 Punkte"},
                    {"A\n\n  ßtraße", "A\n\n  SStraße"},
                });
}

// Word count alone does not decide: "Termin um 15." and "Wir sehen uns." both have three words,
// and just the first loses its dot. A question mark stays because it carries meaning.
TEST(TrailingPunctuationSuppressor, ShortDictationsLoseTheirFinalMark) {
    // One mark at the very end goes, so "3.11." keeps its inner dot. "03.05." is a day and month
    // and keeps its dot, while 33 is no day and "33.05." loses it. A lone "." is not reduced to
    // nothing.
    expectTable([](auto t) { return TrailingPunctuationSuppressor().apply(t); },
                {
                    {"Danke.", "Danke"},
                    {"Danke!", "Danke"},
                    {"Danke?", "Danke?"},
                    {"(lacht).", "(lacht)."},
                    {"Alles klar.", "Alles klar"},
                    {"Das ist.", "Das ist."},
                    {"Termin um 15.", "Termin um 15"},
                    {"Python 3.11.", "Python 3.11"},
                    // the dot of an abbreviation or of a day and month stays
                    {"Birnen usw.", "Birnen usw."},
                    {"Siehe Abs.", "Siehe Abs."},
                    {"Also z.B.", "Also z.B."},
                    {"Am 03.05.", "Am 03.05."},
                    {"Am 33.05.", "Am 33.05"},
                    {"Wir sehen uns.", "Wir sehen uns."},
                    {"Das machen wir morgen.", "Das machen wir morgen."},
                    {".", "."},
                    {"", ""},
                });
}

// A period is added to longer statements, not to "Alles klar", to questions or to text that
// already has a closing mark. The question word is recognised inside quotation marks as well.
TEST(SentenceEndPunctuator, AddsAPeriodWhereASentenceEnds) {
    struct Row {
        const char* input;
        TargetFieldKind field;
        const char* expected;
    };
    // The first three rows hold the same sentence, so the field kind alone makes the difference:
    // an unknown field is treated like a multi-line one, and a single-line field gets no period.
    const std::vector<Row> rows{
        {"Das machen wir morgen früh", TargetFieldKind::unknown, "Das machen wir morgen früh."},
        {"Das machen wir morgen früh", TargetFieldKind::multiLine, "Das machen wir morgen früh."},
        {"Das machen wir morgen früh", TargetFieldKind::singleLine, "Das machen wir morgen früh"},
        {"Alles klar", TargetFieldKind::unknown, "Alles klar"},
        {"Wann kommst du morgen wieder", TargetFieldKind::unknown, "Wann kommst du morgen wieder"},
        {"„Wie“ geht das denn eigentlich", TargetFieldKind::unknown, "„Wie“ geht das denn eigentlich"},
        {"Das machen wir morgen früh!", TargetFieldKind::unknown, "Das machen wir morgen früh!"},
        {"", TargetFieldKind::unknown, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(u8(SentenceEndPunctuator::apply(u16(row.input), row.field)), row.expected) << row.input;
    }
}
