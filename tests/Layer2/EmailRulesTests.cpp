/*
 * Covers the steps that turn dictated e-mail addresses into written ones: joining spoken parts,
 * collapsing a repeated ending, and splitting an address that was heard as one word. The splitting
 * step needs lexicon names to find the boundary and reports what it did to an optional recorder.
 * Tests hand it a shared recorder, call apply, and read the records afterwards. Many rows must
 * come back unchanged, because a wrong address in running text is worse than a missed one.
 */
#include "Layer2/EmailFormatter.h"
#include "Layer2/EmailJoinedRecovery.h"
#include "Layer2TestSupport.h"

#include <gtest/gtest.h>

using namespace wf;

// The parameterised suites have a fixture class per step, because a table is bound to its fixture.
// Rows run as separate tests, so one failure does not hide the others.
class EmailFormatterCases : public testing::TestWithParam<Case> {};

TEST_P(EmailFormatterCases, WritesSpokenAddresses) {
    EXPECT_EQ(u8(EmailFormatter().apply(u16(GetParam().input))), GetParam().expected);
}

// The address is lower-cased while the words around it keep their case ("Mail an jörg@..."). An
// ending such as "ch" or a one-letter name before the "at" blocks the rewrite. Two labels before
// the ending work ("mein.firma.de"), five do not, whether they are single letters or full words.
// "info at firma dort de" has five words and is joined; the ten-word sentence is not, but the
// eleven-word one is, because it says "E-Mail".
INSTANTIATE_TEST_SUITE_P(
    Table, EmailFormatterCases,
    testing::Values(Case{"schreib an info at firma punkt de", "schreib an info@firma.de"},
                    Case{"Info At Mein Punkt Firma Punkt DE", "info@mein.firma.de"},
                    Case{"kontakt ät beispiel dot com", "kontakt@beispiel.com"},
                    Case{"kontakt @ beispiel punkt com", "kontakt@beispiel.com"},
                    Case{"Mail an Jörg ed Müller-Bau dott gmbh bitte", "Mail an jörg@müller-bau.gmbh bitte"},
                    Case{"info at firma.de", "info@firma.de"},
                    // No dot at all: only in a dictation of at most five words.
                    Case{"info at firma de", "info@firma.de"},
                    Case{"bitte sende das morgen früh an info at firma de",
                         "bitte sende das morgen früh an info at firma de"},
                    // The misheard dot "dort": up to six words, or when the text speaks of mail.
                    Case{"info at firma dort de", "info@firma.de"},
                    Case{"bitte schreib morgen früh an info at firma dort de",
                         "bitte schreib morgen früh an info at firma dort de"},
                    Case{"meine E-Mail ist bitte ganz sicher info at firma dort de",
                         "meine E-Mail ist bitte ganz sicher info@firma.de"},
                    Case{"info at firma punkt ch", "info at firma punkt ch"},
                    Case{"x at firma punkt de", "x at firma punkt de"},
                    Case{"info at a punkt b punkt c punkt d punkt e punkt de",
                         "info at a punkt b punkt c punkt d punkt e punkt de"},
                    Case{"info at eins punkt zwei punkt drei punkt vier punkt fünf punkt de",
                         "info at eins punkt zwei punkt drei punkt vier punkt fünf punkt de"},
                    Case{"schreib an info@firma.de", "schreib an info@firma.de"},
                    Case{"anna at eins punkt de und bernd at zwei punkt com",
                         "anna@eins.de und bernd@zwei.com"},
                    Case{"", ""}));

class EmailSquashCases : public testing::TestWithParam<Case> {};

// Copies are compared without regard to case and the first spelling survives, so ".DE.de" leaves
// ".DE".
TEST_P(EmailSquashCases, CollapsesRepeatedTopLevelDomains) {
    EXPECT_EQ(u8(EmailTLDRepetitionSquash().apply(u16(GetParam().input))), GetParam().expected);
}

// One call removes all surplus copies, as the triple ".com" shows. A repeat must be a whole label:
// "dev" starts with "de" but is kept.
INSTANTIATE_TEST_SUITE_P(Table, EmailSquashCases,
                         testing::Values(Case{"info@firma.de.de", "info@firma.de"},
                                         Case{"info@firma.com.com.com bitte", "info@firma.com bitte"},
                                         Case{"info@firma.DE.de", "info@firma.DE"},
                                         Case{"info@firma.de.dev", "info@firma.de.dev"},
                                         Case{"info@firma.de", "info@firma.de"}));

// Matching ignores case and accepts a keyword within a longer word, such as "Briefing" or
// "Nachrichten".
TEST(EmailJoinedRecovery, SalienceKeywordsMatchInsideWords) {
    for (const char* text : {"Zwei E-Mails", "die Nachrichten", "schicken wir", "das Briefing", "EMAIL"}) {
        EXPECT_TRUE(EmailJoinedRecovery::containsSalienceKeyword(u16(text))) << text;
    }
    // "Mail" by itself is not a keyword, although "EMAIL" and "E-Mails" count.
    EXPECT_FALSE(EmailJoinedRecovery::containsSalienceKeyword(u"Mail an Anna"));
}

// Hyphen, ampersand, slash and dot all separate tokens. One-letter pieces are dropped, so "A&B",
// "x.y" and "Z" contribute nothing, and "Anna" and "anna" merge into one token.
TEST(EmailJoinedRecovery, LexiconTokensAreSplitLowerCasedUniqueAndSorted) {
    const EmailJoinedRecovery step({u"Müller-Bau", u"Anna", u"A&B", u"dev/ops", u"anna", u"x.y", u"Z"});
    EXPECT_EQ(step.lexiconTokens(),
              (std::vector<std::u16string>{u"anna", u"bau", u"dev", u"müller", u"ops"}));
}

namespace {

// The last three columns describe the expected record. When rule is empty they are not compared,
// and the test checks instead that the recorder stayed empty.
struct RecoveryCase {
    const char* input;
    const char* expected;
    const char* rule; // empty: nothing recorded
    const char* confidence;
    const char* pattern;
};
// Lets GoogleTest print a failing parameter as its input text instead of raw bytes. It has to sit
// in the same namespace as the struct to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const RecoveryCase& c) {
    return os << '"' << c.input << '"';
}

} // namespace

class EmailRecoveryCases : public testing::TestWithParam<RecoveryCase> {};

TEST_P(EmailRecoveryCases, SplitsRunTogetherAddressesWithTheLexicon) {
    const auto& c = GetParam();
    // The step and the test share ownership of the recorder, so the test can still read it after
    // apply.
    auto recorder = std::make_shared<EmailRecoveryRecorder>();
    const EmailJoinedRecovery step({u"Anna", u"Beispielwerk"}, recorder);
    EXPECT_EQ(u8(step.apply(u16(c.input))), c.expected);
    if (*c.rule == '\0') {
        EXPECT_TRUE(recorder->isEmpty());
        return;
    }
    // Stops the test here if the count is wrong, since front() on an empty list is undefined.
    ASSERT_EQ(recorder->records().size(), 1u);
    const auto& record = recorder->records().front();
    EXPECT_EQ(u8(rawValue(record.rule)), c.rule);
    EXPECT_EQ(u8(rawValue(record.confidence)), c.confidence);
    EXPECT_EQ(u8(record.pattern), c.pattern);
}

// "max" is not in the lexicon, so knowing the domain alone gives a partial split at medium
// confidence, as do a misspelled domain and a swallowed "at". Without a dot before "de", the
// eight-word sentence stays as it is, while the seven-word one that mentions "Mail-Adresse" is
// joined and loses its comma. "an" is close to "anna" but must not be taken for it, and "otto
// fritz.de" has no lexicon name at all.
INSTANTIATE_TEST_SUITE_P(
    Table, EmailRecoveryCases,
    testing::Values(
        RecoveryCase{"annabeispielwerk.de", "anna@beispielwerk.de", "exact-pair", "high", "dotted"},
        RecoveryCase{"Schreib an AnnaBeispielwerk.de bitte", "Schreib an anna@beispielwerk.de bitte",
                     "exact-pair", "high", "dotted"},
        RecoveryCase{"annabeispilwerk.de", "anna@beispielwerk.de", "phonetic-pair", "medium", "dotted"},
        RecoveryCase{"annaatbeispielwerk.de", "anna@beispielwerk.de", "mid-token-removal", "medium",
                     "dotted"},
        RecoveryCase{"maxbeispielwerk.de", "max@beispielwerk.de", "partial-split", "medium", "dotted"},
        RecoveryCase{"anna beispielwerk.de", "anna@beispielwerk.de", "two-word-pair", "high",
                     "preceding-dotted"},
        RecoveryCase{"annaatbeispielwerk de", "anna@beispielwerk.de", "mid-token-removal", "medium",
                     "spaced"},
        RecoveryCase{"anna beispielwerk de", "anna@beispielwerk.de", "two-word-pair", "high",
                     "preceding-spaced"},
        RecoveryCase{"bitte schreib morgen früh an anna beispielwerk de",
                     "bitte schreib morgen früh an anna beispielwerk de", "", "", ""},
        RecoveryCase{"bitte an meine Mail-Adresse anna beispielwerk, de",
                     "bitte an meine Mail-Adresse anna@beispielwerk.de", "two-word-pair", "high",
                     "preceding-spaced"},
        RecoveryCase{"ann.de und an beispielwerk.de", "ann.de und an beispielwerk.de", "", "", ""},
        RecoveryCase{"otto fritz.de", "otto fritz.de", "", "", ""}));

// "maximail" divides into "max" + "imail" and "maxi" + "mail", both made of lexicon words. Since
// neither wins, the partial split decides, and the record says medium instead of the high an exact
// pair would get.
TEST(EmailJoinedRecovery, TiedDirectSplitsFallBackToThePartialSplit) {
    auto recorder = std::make_shared<EmailRecoveryRecorder>();
    const EmailJoinedRecovery step({u"max", u"maxi", u"imail", u"mail"}, recorder);
    EXPECT_EQ(step.apply(u"maximail.de"), u"max@imail.de");
    ASSERT_EQ(recorder->records().size(), 1u);
    // Compares the complete record, including the joined word without its ending.
    EXPECT_EQ(
        recorder->records()[0],
        (EmailRecoveryRecorder::Record{u"maximail", u"max", u"imail", u"de", EmailRecoveryConfidence::medium,
                                       EmailRecoverySplitRule::partialSplit, u"dotted"}));
}

TEST(EmailJoinedRecovery, LexiconLookupPrefersExactThenOneNearestThenPhonetics) {
    const EmailJoinedRecovery step({u"Meier", u"Maier", u"Schmidt", u"Beispielwerk"});
    // The nearest token wins even after a farther one ("maier" at 2, then "meier" at 1).
    EXPECT_EQ(step.bestLexiconMatch(u"meyer")->canonical, u"meier");
    using Kind = EmailJoinedRecovery::LexiconMatchKind;
    // Case is ignored before the exact comparison, so capitals do not push a known name into the
    // weaker stages.
    EXPECT_EQ(step.bestLexiconMatch(u"SCHMIDT")->kind, Kind::exact);
    const auto near = step.bestLexiconMatch(u"schmid");
    ASSERT_TRUE(near);
    EXPECT_EQ(near->canonical, u"schmidt");
    EXPECT_EQ(near->kind, Kind::levenshtein);
    // One edit from both "maier" and "meier": the edit-distance stage gives
    // up, and no token shares its Cologne code.
    EXPECT_FALSE(step.bestLexiconMatch(u"mxier"));
    // Four edits away from "beispielwerk", too far for the edit-distance stage. In Cologne
    // phonetics both words give 1815374, because vowels drop out and "sch" counts like "s".
    const auto phonetic = step.bestLexiconMatch(u"baischpielwärk");
    ASSERT_TRUE(phonetic);
    EXPECT_EQ(phonetic->canonical, u"beispielwerk");
    EXPECT_EQ(phonetic->kind, Kind::phonetic);
    // A single letter matches nothing, however short the distance to a token might be.
    EXPECT_FALSE(step.bestLexiconMatch(u"m"));
}

// Without names there is no boundary to find, so even a dotted candidate stays whole. Empty text
// stays empty with a filled lexicon too.
TEST(EmailJoinedRecovery, EmptyLexiconChangesNothing) {
    const EmailJoinedRecovery step({});
    EXPECT_EQ(step.apply(u"annabeispielwerk.de"), u"annabeispielwerk.de");
    EXPECT_EQ(EmailJoinedRecovery({u"Anna"}).apply(u""), u"");
}
