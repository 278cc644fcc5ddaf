// Correctly written German sentences through the live chain as a new user
// runs it (reference data on, no lexicon, default switches): only what a rule
// is meant to rewrite changes.
#include "Layer2/PostProcessor.h"
#include "Layer2TestSupport.h"

#include <gtest/gtest.h>

using namespace wf;

class EverydayText : public testing::TestWithParam<Case> {};

TEST_P(EverydayText, KeepsWhatTheUserSaid) {
    const auto chain = PostProcessor::withLexicon({}, nullptr, {});
    EXPECT_EQ(u8(chain.process(u16(GetParam().input))), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EverydayText,
    testing::Values(
        // Amounts with thousands separators or a decimal comma are one number.
        Case{"Der Preis liegt bei 1.250.000 Euro.", "Der Preis liegt bei 1.250.000 €."},
        Case{"Jeder hat 25.000 Euro Schulden.", "Jeder hat 25.000 € Schulden."},
        Case{"Das kostet 2,50 Euro am Tag.", "Das kostet 2,50 € am Tag."},
        Case{"Die Miete steigt um 1.250 Euro 50.", "Die Miete steigt um 1.250,50 €."},
        // A spoken "Cent" belongs to the amount.
        Case{"Das macht 51 Euro 13 Cent.", "Das macht 51,13 €."},
        Case{"Das kostet zwei Euro fünfzig Cent.", "Das kostet 2,50 €."},
        // "ein" before a single number word is the article.
        Case{"Er hat ein ein Meter langes Brett.", "Er hat ein ein Meter langes Brett."},
        Case{"Wir brauchen ein acht Meter langes Seil.", "Wir brauchen ein acht Meter langes Seil."},
        Case{"Gib mir ein zwei Meter langes Kabel.", "Gib mir ein zwei Meter langes Kabel."},
        Case{"Die Nummer ist eins zwei drei vier.", "Die Nummer ist 1234."},
        // Command words inside compounds and after demonstratives or
        // contractions are nouns; a spoken period stays a period.
        Case{"Das ist ein 10-Punkt-Plan.", "Das ist ein 10-Punkt-Plan."},
        Case{"Der Punkt-Abzug war hart.", "Der Punkt-Abzug war hart."},
        Case{"Die Komma-Regeln sind schwer.", "Die Komma-Regeln sind schwer."},
        Case{"Dieser Punkt ist wichtig.", "Dieser Punkt ist wichtig."},
        Case{"Kommen wir zum Punkt.", "Kommen wir zum Punkt."},
        Case{"Im Punkt drei sind wir uns einig.", "Im Punkt drei sind wir uns einig."},
        Case{"Das ist gut Punkt", "Das ist gut."}, Case{"Hallo Komma wie geht es", "Hallo, wie geht es"},
        // Verbs that fold like a town's spelling stay verbs.
        Case{"Ich muss noch die Blumen gießen.", "Ich muss noch die Blumen gießen."},
        Case{"Die Zahlen fußen auf einer Schätzung.", "Die Zahlen fußen auf einer Schätzung."}));
