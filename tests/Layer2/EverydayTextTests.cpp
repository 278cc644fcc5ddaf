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

// Technical German as a recogniser writes it: file names, paths, versions,
// units, addresses, abbreviations and dates come through as a careful typist
// writes them.
INSTANTIATE_TEST_SUITE_P(
    TechnicalGerman, EverydayText,
    testing::Values(
        // already written: untouched
        Case{"Kopiere main.cpp nach src/main.cpp.", "Kopiere main.cpp nach src/main.cpp."},
        Case{"Schau in ~/.config/wortfunk/settings.json nach.",
             "Schau in ~/.config/wortfunk/settings.json nach."},
        Case{"Das Update auf v2.3.1 ist draußen.", "Das Update auf v2.3.1 ist draußen."},
        Case{"Der Kernel ist 6.1.0-18-amd64.", "Der Kernel ist 6.1.0-18-amd64."},
        Case{"GCC 12 unterstützt C++23 teilweise.", "GCC 12 unterstützt C++23 teilweise."},
        Case{"Das Video ist in H.264 kodiert, die Datei ist UTF-8.",
             "Das Video ist in H.264 kodiert, die Datei ist UTF-8."},
        Case{"Wir bauen für x86_64 und drücken Ctrl+C.", "Wir bauen für x86_64 und drücken Ctrl+C."},
        Case{"Die Datei ist 3,5 GB groß, das dauert ca. 10 Minuten.",
             "Die Datei ist 3,5 GB groß, das dauert ca. 10 Minuten."},
        Case{"Das dauert 5–10 Minuten bei 25 % CPU-Last.", "Das dauert 5–10 Minuten bei 25 % CPU-Last."},
        Case{"Der Server hat die IP 192.168.0.1 und läuft auf Port 8080.",
             "Der Server hat die IP 192.168.0.1 und läuft auf Port 8080."},
        Case{"Laut § 5 Abs. 2 ist das erlaubt.", "Laut § 5 Abs. 2 ist das erlaubt."},
        Case{"Das sind z. B. Äpfel, Birnen usw.", "Das sind z. B. Äpfel, Birnen usw."},
        Case{"Das Meeting ist am 1. Januar 2027 um 10:30 Uhr.",
             "Das Meeting ist am 1. Januar 2027 um 10:30 Uhr."},
        Case{"Schick das an max.mustermann@firma.de.", "Schick das an max.mustermann@firma.de."},
        Case{"Die Begriffe Client/Server und und/oder sind bekannt.",
             "Die Begriffe Client/Server und und/oder sind bekannt."},
        // a link inside a sentence was dictated
        Case{"Die Doku liegt unter https://docs.python.org/3/.",
             "Die Doku liegt unter https://docs.python.org/3/."},
        // a spoken date ends the sentence with its own dot
        Case{"Das Treffen ist am dritten Mai.", "Das Treffen ist am 03.05."},
        Case{"Am dritten Mai", "Am 03.05."},
        // a cited paragraph, a decimal comma, a rough count
        Case{"Siehe Paragraf 5 Absatz 2 BGB.", "Siehe Paragraf 5 Absatz 2 BGB."},
        Case{"Die Datei ist drei Komma fünf Gigabyte groß", "Die Datei ist 3,5 Gigabyte groß"},
        Case{"Wir brauchen zwei drei Tage.", "Wir brauchen zwei drei Tage."},
        // short dictations keep the dot of an abbreviation
        Case{"Birnen usw.", "Birnen usw."}));
