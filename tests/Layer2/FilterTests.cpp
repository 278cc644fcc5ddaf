/*
 * Exercises the filters that delete what a speech recogniser invents: foreign script, stock
 * phrases, output in the wrong language and loops. An empty expected string means the whole
 * dictation is discarded, so the rows that must survive matter as much as those that are emptied.
 * Some filters cut out pieces and rejoin the rest, which also changes blanks and line breaks. Two
 * of them take a language code and do nothing for English here.
 */
#include "Layer2/CyrillicCleanup.h"
#include "Layer2/HallucinationFilter.h"
#include "Layer2/LanguageBleedoverFilter.h"
#include "Layer2/RepetitionFilter.h"
#include "Layer2TestSupport.h"

#include <gtest/gtest.h>

using namespace wf;

namespace {

// Takes the step by const reference, so apply must be callable on a const object, and one instance
// serves all rows of a table.
template <class Step> void expectTable(const Step& step, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(u8(step.apply(u16(c.input))), c.expected) << "input: " << c.input;
    }
}

} // namespace

// Text is judged in pieces between blanks. One Cyrillic letter condemns the piece, including its
// Latin part ("Ultraсинк") and the comma attached to it ("мир,").
TEST(CyrillicCleanup, DropsPiecesWithCyrillicLetters) {
    // The language code is accepted in capitals. What remains is joined with single blanks, so the
    // line breaks around "звонок," are lost.
    expectTable(CyrillicCleanup(u"DE"), {
                                            {"Привет Welt", "Welt"},
                                            {"Hallo мир, Welt", "Hallo Welt"},
                                            {"Привет мир", ""},
                                            {"Hallo Welt", "Hallo Welt"},
                                            {"Ultraсинк läuft", "läuft"},
                                            {"eins,\nзвонок,\nzwei", "eins, zwei"},
                                        });
    // With English as the language, the same input that lost its first word above passes
    // untouched.
    expectTable(CyrillicCleanup(u"en"), {{"Привет Welt", "Привет Welt"}});
}

// "Vielen Dank." is removed when it stands alone, but kept as the start of a longer sentence.
TEST(HallucinationFilter, RemovesStockPhrasesLinksAndMarkers) {
    // A link goes when it is the whole text or is all that is left after a stock phrase. "Musik"
    // is cut as a separate word even within a sentence. Blank runs shrink to one blank and runs of
    // newlines to two, which keeps the paragraph break.
    expectTable(HallucinationFilter(), {
                                           {"Das war gut. Vielen Dank fürs Zuschauen.", "Das war gut."},
                                           {"Vielen Dank.", ""},
                                           {"Vielen Dank für die Hilfe", "Vielen Dank für die Hilfe"},
                                           {"https://example.org/x?y=1", ""},
                                           {"Vielen Dank fürs Zuschauen. https://example.org", ""},
                                           {"Wir hören Musik", "Wir hören"},
                                           {"Erledigt ✅ morgen", "Erledigt morgen"},
                                           {"Thank you very much.", ""},
                                           {"Untertitelung des ZDF, 2020", ""},
                                           {"Untertitel im Auftrag des ZDF 2021", ""},
                                           {"Untertitelung aufgrund der Amara.org-Community", ""},
                                           {"Abonniere den Kanal.", ""},
                                           {"TextEvent: start", ""},
                                           {"[Musik]", ""},
                                           {"a  b", "a b"},
                                           {"eins\n\n\n\nzwei", "eins\n\nzwei"},
                                       });
}

// Phrases must match whole words: "Abonniere." is emptied, "abonnieren" is not, and
// "Hintergrundmusik" survives although "Musik" alone would be cut. A link at the end of a sentence
// still belongs to it and stays, along with the final dot.
TEST(HallucinationFilter, KeepsWordsThatHoldAPhraseAndDictatedLinks) {
    expectTable(HallucinationFilter(),
                {
                    {"Ich will das abonnieren", "Ich will das abonnieren"},
                    {"Wir hören Hintergrundmusik", "Wir hören Hintergrundmusik"},
                    {"Die Titelmusiken sind gut", "Die Titelmusiken sind gut"},
                    {"Untertitel vonseiten der Redaktion", "Untertitel vonseiten der Redaktion"},
                    {"Abonniere.", ""},
                    // A link inside a sentence was dictated.
                    {"Schau auf https://example.org/x?y=1 nach", "Schau auf https://example.org/x?y=1 nach"},
                    {"Die Doku liegt unter https://docs.python.org/3/.",
                     "Die Doku liegt unter https://docs.python.org/3/."},
                });
}

TEST(HallucinationFilter, ReportsItselfWhenOnlySpacingChanged) {
    // Collapsing blanks changes the text, which the chain counts as fired.
    EXPECT_EQ(HallucinationFilter().apply(u"  a  b "), u"a b");
}

TEST(LanguageBleedoverFilter, EmptiesEnglishDictationsOnly) {
    // Text made of blanks is returned as it came, not trimmed to an empty string.
    expectTable(LanguageBleedoverFilter(u"de"),
                {
                    {"I think that is good", ""},
                    {"I think so", "I think so"},
                    {"Hi you", "Hi you"},
                    {"The Größe is fine", "The Größe is fine"},
                    {"Bitte das Deployment in Kubernetes prüfen und den Pull Request mergen",
                     "Bitte das Deployment in Kubernetes prüfen und den Pull Request mergen"},
                    {"it is raining hard outside", ""}, // exactly 0.4
                    {"Wir pushen das Feature Flag auf GitHub", "Wir pushen das Feature Flag auf GitHub"},
                    {"   ", "   "},
                });
    // English is what the user dictates here, so the sentence emptied above is kept.
    expectTable(LanguageBleedoverFilter(u"en"), {{"I think that is good", "I think that is good"}});
}

// Three rounds of a phrase in a row empty the text, two do not. Case and punctuation are ignored,
// so "Ja, klar. ja klar ja klar" counts as three rounds.
TEST(RepetitionFilter, LoopingPhrasesEmptyTheDictation) {
    // Six times "ja" is also the pair "ja ja" three times over, which five is not. The nine-word
    // phrase is too long to count as a loop, even at three rounds.
    expectTable(RepetitionFilter(), {
                                        {"ja ja ja ja ja", "ja ja ja ja ja"},
                                        {"ja ja ja ja ja ja", ""},
                                        {"Das ist gut, das ist gut, das ist gut", ""},
                                        {"Das ist gut, das ist gut", "Das ist gut, das ist gut"},
                                        {"Ja, klar. ja klar ja klar", ""},
                                        {"a b c d e f g h i a b c d e f g h i a b c d e f g h i",
                                         "a b c d e f g h i a b c d e f g h i a b c d e f g h i"},
                                    });
}

// Unlike the filter above, this one keeps the dictation and reduces the run to its first word,
// without the punctuation ("Ja, ja, ja." gives "Ja"). Two in a row are normal emphasis and stay.
TEST(RepetitionSoftFilter, CollapsesAWordSaidThreeTimes) {
    // "Punkt" is exempt, and bare dashes are not words. From three words on the text is rejoined
    // with single blanks, so "Hallo\n\nWelt heute" loses its paragraph break while the two-word
    // "Hallo\n\nWelt" keeps it.
    expectTable(RepetitionSoftFilter(), {
                                            {"Ich ich ich glaube das", "Ich glaube das"},
                                            {"Ja, ja, ja.", "Ja"},
                                            {"Punkt Punkt Punkt", "Punkt Punkt Punkt"},
                                            {"sehr sehr gut", "sehr sehr gut"},
                                            {"Hallo\n\nWelt heute", "Hallo Welt heute"},
                                            {"Hallo\n\nWelt", "Hallo\n\nWelt"},
                                            {"- - -", "- - -"},
                                        });
}
