/*
 * Exercises two small text steps: one reads two ordinals in a row as day and month, the other
 * joins "Layer", or a misheard form of it, to its number. Both tables run through expectStepTable,
 * which applies the step to each text and compares the result. The steps are tested apart from
 * each other and from the chain.
 */
#include "Layer2/DatelessOrdinalDateNormalizer.h"
#include "Layer2/LayerNumberJoiner.h"
#include "Layer2TestSupport.h"

#include <gtest/gtest.h>

using namespace wf;

TEST(DatelessOrdinalDateNormalizer, TwoOrdinalsAfterAPrefixBecomeADate) {
    // The first ordinal is the day, the second the month, so "dreizehnten" as month 13 leaves the
    // text alone. A prefix such as am, vom, ab, zum or der is required, and "bis" does not count.
    // A comma between the ordinals is dropped.
    expectStepTable(DatelessOrdinalDateNormalizer(),
                    {
                        {"am dritten vierten", "am 03.04."},
                        {"Wir treffen uns am dritten vierten wieder", "Wir treffen uns am 03.04. wieder"},
                        {"vom ersten, zweiten", "vom 01.02."},
                        {"Ab zehnten zwölften", "Ab 10.12."},
                        {"zum einunddreißigsten zwölften", "zum 31.12."},
                        {"der siebente neunte", "der 07.09."},
                        {"der „erste zweite“", "der „01.02.“"},
                        // The date's dot also ends the sentence, unless a quotation mark stands between.
                        {"am dritten vierten.", "am 03.04."},
                        {"der „erste zweite“.", "der „01.02.“."},
                        {"am dritten dreizehnten", "am dritten dreizehnten"},
                        {"am ersten", "am ersten"},
                        {"bis dritten vierten", "bis dritten vierten"},
                        {"", ""},
                    });
}

TEST(LayerNumberJoiner, LayerAndItsMisheardFormsJoinTheirNumber) {
    // Numbers up to 12 are joined: "zwölf" works, "dreizehn" and 100 do not. "07" loses its zero,
    // and a line break before the number gives way to the hyphen. With misheard forms a noun after
    // the number blocks the join, as in "Lea drei Bücher", while a real "Layer 3 Switch" is still
    // joined.
    expectStepTable(LayerNumberJoiner(),
                    {
                        {"Layer drei", "Layer-3"},
                        {"im Layer zwölf und Layer 2", "im Layer-12 und Layer-2"},
                        {"leier zwei", "Layer-2"},
                        {"rela eins", "Layer-1"},
                        {"Lear sieben", "Layer-7"},
                        {"LAYER 07", "Layer-7"},
                        {"Layer\nzwei", "Layer-2"},
                        {"Layer dreizehn", "Layer dreizehn"},
                        {"Layer 100", "Layer 100"},
                        {"Player drei", "Player drei"},
                        // a heard word of its own counting a noun
                        {"Ich habe Lea drei Bücher geschenkt", "Ich habe Lea drei Bücher geschenkt"},
                        {"Die Wohnung stand leer 3 Monate", "Die Wohnung stand leer 3 Monate"},
                        {"Leier drei ist aktiv", "Layer-3 ist aktiv"},
                        {"ein Layer 3 Switch", "ein Layer-3 Switch"},
                        {"", ""},
                    });
}
