/*
 * Table-driven tests for two text checks. The first asks whether brackets, quotes, slashes and
 * line breaks in one text survive in a second text; the other compares phonetic codes of German
 * words with expected digit strings. Each table row streams its input into the failure message, so
 * a failing row can be told from its neighbours.
 */
#include "Layer2/CologneCode.h"
#include "Layer2/DictatedStructureGuard.h"
#include "Layer2TestSupport.h"

#include <gtest/gtest.h>

using namespace wf;

TEST(DictatedStructureGuard, SpotsLostStructure) {
    struct Row {
        const char* layer2;
        const char* layer3;
        bool intact;
    };
    // The check works in one direction: structure may be added, as in "a (b) c (d)", but not lost.
    // Quote style may change from „“ to »«, yet order counts: "eins“ und „zwei" has as many marks
    // as its source and still fails.
    const std::vector<Row> rows{
        {"er sagte „hallo welt“ dann", "Er sagte »Hallo Welt« dann", true},
        {"er sagte „hallo welt“ dann", "Er sagte Hallo Welt dann", false},
        {"siehe (Anhang B)", "Siehe (Anhang B).", true},
        {"siehe (Anhang B)", "Siehe Anhang B", false},
        {"siehe [1] und {x}", "Siehe [1] und {y}", false},
        {"und/oder", "und oder", false},
        {"und/oder", "Und/oder", true},
        {"„a“ und „b“", "„a“ und b – aber „b“ fehlt?", true},
        {"„eins“ und „zwei“", "„eins“ und zwei", false},
        {"„eins“ und „zwei“", "eins“ und „zwei", false},
        {"a (b) c", "a (b) c (d)", true},
        {"eins\nzwei", "Eins zwei", false},
        {"eins\nzwei", "Eins\nzwei\n", true},
        {"eins\nzwei\ndrei", "Eins\nzwei drei", false},
        {"eins zwei\n", "Eins\nzwei\ndrei", true},
        {"", "irgendwas (mit) / Struktur", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(DictatedStructureGuard::isIntact(u16(row.layer2), u16(row.layer3)), row.intact)
            << row.layer2 << " → " << row.layer3;
    }
    EXPECT_EQ(DictatedStructureGuard::structureStageIDs().size(), 3u);
}

TEST(CologneCode, PublishedExamples) {
    // Vowels give 0 at the start and vanish later, so "Äpfel" is 0, 1, 3, 5 while "Wikipedia"
    // keeps only 3, 4, 1, 2. Equal neighbours collapse: the double l in "Hallo" yields one 5.
    const std::vector<Case> cases{
        {"Meyer", "67"},
        {"Maier", "67"},
        {"Zimmer", "867"},
        {"Taxi", "248"},
        {"Chor", "47"},
        {"Christ", "4782"},
        {"Straße", "8278"},
        {"Äpfel", "0135"},
        {"Hallo", "05"},
        {"Zwölf", "8353"},
        {"hhh", ""},
        {"", ""},
        {"12 !", ""},
        {"Müller-Lüdenscheidt", "65752682"},
        {"Wikipedia", "3412"},
        {"Breschnew", "17863"},
        {"Xaver", "4837"},
        {"Cäsar", "487"},
        {"Ca\xCC\x88sar", "487"}, // the combining mark is dropped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u8(CologneCode::of(u16(c.input))), c.expected) << c.input;
    }
    // The hyphen adds no digit: both spellings give 657 followed by 52682.
    EXPECT_EQ(CologneCode::of(u"Müller-Lüdenscheidt"), CologneCode::of(u"MüllerLüdenscheidt"));
}
