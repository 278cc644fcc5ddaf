/*
 * Turns spoken German numbers, spelled letters, dates, versions, amounts, addresses and times into
 * their written form, and checks where the rewriting must hold back. Most tests feed a table
 * through a fresh NumberNormalizer, pairing each rule with texts that look similar but mean
 * something else. One test calls the number word parser directly. The last one runs the normaliser
 * inside complete PostProcessor chains, where the order of the steps decides the result.
 */
#include "Layer2/NumberNormalizer.h"
#include "Layer2/PostProcessor.h"
#include "Layer2TestSupport.h"

#include <gtest/gtest.h>

using namespace wf;

// A lone number word before a noun stays a word, and so does an ordinal without a month.
TEST(NumberNormalizer, TextWithoutNumberMaterialIsUnchanged) {
    expectStepTable(NumberNormalizer(),
                    {
                        {"", ""},
                        {"drei Äpfel und hundert Birnen", "drei Äpfel und hundert Birnen"},
                        {"am ersten war es kalt", "am ersten war es kalt"},
                        {"tausend Dank", "tausend Dank"},
                    });
}

// The trigger word, with or without "ich", starts a run of letter names, and "ende" closes it.
// Both vanish from the result. With no letter after the trigger nothing changes, and the trigger
// itself stays.
TEST(NumberNormalizer, SpelledLettersAfterTheTrigger) {
    // In the first row em, a, i, e, er give M, A, I, E, R, and "ende" is dropped. A comma also
    // ends a run, so "a be, dann buchstabiere ce de" yields two separate groups. Short tokens are
    // taken as letters too: "Dr" turns into "DR". ß has no single capital here and stays as it is.
    expectStepTable(NumberNormalizer(), {
                                            {"Mein Name, ich buchstabiere em a i e er ende, ist richtig",
                                             "Mein Name, MAIER, ist richtig"},
                                            {"ich buchstabiere M, A", "M, A"},
                                            {"ich buchstabiere und so", "ich buchstabiere und so"},
                                            {"buchstabiere", "buchstabiere"},
                                            {"ich buchstabiere Dr. Müller", "DR. Müller"},
                                            {"buchstabiere ß ypsilon ma zett", "ßYMZ"},
                                            {"buchstabiere a be, dann buchstabiere ce de", "AB, dann CD"},
                                            {"Buchstabiere ka ü ha ende", "KÜH"},
                                        });
}

// After a word such as PIN, Telefon, Code or nummer, two or more items are joined into one number.
// Without such a word, a leading group of four digits can anchor a run of single digits, which is
// joined behind it after a space.
TEST(NumberNormalizer, PinPhoneAndAnchoredDigitRuns) {
    // Items are strung together, not added: 12, drei, 4 gives 1234, and leading zeros survive as
    // in 089. A single item after the keyword is left alone. An anchored run needs three digits:
    // "1234, 5, 6" stays, while "1234, 5, 6, 7" becomes "1234 567".
    expectStepTable(NumberNormalizer(), {
                                            {"meine PIN eins zwei drei vier", "meine PIN 1234"},
                                            {"Telefon 0711, 12 34", "Telefon 07111234"},
                                            {"PIN eins", "PIN eins"},
                                            {"PIN eins zwei", "PIN 12"},
                                            {"Code 12 drei 4", "Code 1234"},
                                            {"nummer null acht neun", "nummer 089"},
                                            // An item beyond a signed 64-bit integer fails the whole match.
                                            {"PIN 12345678901234567890 1", "PIN 12345678901234567890 1"},
                                            {"0711, fünf, sechs, sieben", "0711 567"},
                                            {"1234, 5, 6", "1234, 5, 6"},
                                            {"1234, 5, 6, 7", "1234 567"},
                                        });
}

// An ordinal from 1 to 31 followed by a month name becomes a date with two-digit day and month.
// The year is optional.
TEST(NumberNormalizer, SpokenDatesWithMonthNames) {
    // "dritten März 2024" gives day 03, month 03 and the year. "zweiunddreißigsten" would be day
    // 32, so that row stays in words. With a year the date has no closing dot of its own, and the
    // full stop of the sentence must therefore remain.
    expectStepTable(NumberNormalizer(),
                    {
                        {"am dritten März 2024", "am 03.03.2024"},
                        {"bis zum einunddreißigsten Dezember", "bis zum 31.12."},
                        {"ersten Mai", "01.05."},
                        {"erste Mai", "01.05."},
                        {"ersten Januar 1999", "01.01.1999"},
                        {"ERSTEN JANUAR", "01.01."},
                        {"dreizehnten Februar", "13.02."},
                        {"siebenten Juli", "07.07."},
                        {"siebten Juli", "07.07."},
                        {"zweiunddreißigsten Mai", "zweiunddreißigsten Mai"},
                        // Without a year the date's dot also ends the sentence.
                        {"am dritten Mai.", "am 03.05."},
                        {"am dritten Mai. Dann geht es los.", "am 03.05. Dann geht es los."},
                        {"am dritten März 2024.", "am 03.03.2024."},
                    });
}

// "punkt" between numbers joins them, behind a single capital letter too. Rows of digit words
// without "punkt" are joined directly, unless they read as an article or a rough count.
TEST(NumberNormalizer, VersionsOutlineLabelsAndDigitWords) {
    // A version takes at most four parts, so the fifth stays behind as "punkt 5". "PUNKT" in
    // capitals is not accepted, nor is a small outline letter or a capitalised "Drei". Gaps after
    // dots close behind "Version" or an attached v, but not in "v 2. 0". "zwei drei Tage" stays
    // because 2 and 3 are neighbours before a noun; 2 and 4 are not, which gives "24 Tage".
    expectStepTable(NumberNormalizer(), {
                                            {"zwei punkt null", "2.0"},
                                            {"Version drei Punkt eins Punkt vier", "Version 3.1.4"},
                                            {"10 punkt 4", "10.4"},
                                            {"zwei PUNKT null", "zwei PUNKT null"},
                                            {"eins punkt", "eins punkt"},
                                            {"1 punkt 2 punkt 3 punkt 4 punkt 5", "1.2.3.4 punkt 5"},
                                            {"Version 2. 5. 1", "Version 2.5.1"},
                                            {"v3. 1", "v3.1"},
                                            {"Release v 2. 0", "Release v 2. 0"},
                                            {"Abschnitt B punkt drei", "Abschnitt B.3"},
                                            {"A Punkt 12", "A.12"},
                                            {"a punkt drei", "a punkt drei"},
                                            {"A punkt drei punkt vier", "A.3.4"},
                                            {"A punkt Drei", "A punkt Drei"},
                                            {"null sieben eins eins", "0711"},
                                            {"eins zwei drei", "123"},
                                            // "ein" next to one other number word is the article.
                                            {"ein zwei", "ein zwei"},
                                            {"ein ein", "ein ein"},
                                            {"acht ein", "acht ein"},
                                            {"ein zwei drei", "123"},
                                            // Two neighbouring numbers before a noun are a rough count.
                                            {"Wir brauchen zwei drei Tage", "Wir brauchen zwei drei Tage"},
                                            {"fünf sechs Leute", "fünf sechs Leute"},
                                            {"zwei vier Tage", "24 Tage"},
                                            {"Die Nummer ist zwei drei", "Die Nummer ist 23"},
                                        });
}

TEST(NumberNormalizer, SpokenDecimalComma) {
    // Digits after the comma are strung together: null, zwei, fünf gives 0,25. The Euro row needs
    // two rules in a row, first the decimal 9,99 and then the currency sign. A second "Komma"
    // marks a list and blocks the rewrite entirely, so no partial "1,2" appears.
    expectStepTable(NumberNormalizer(), {
                                            {"drei Komma fünf Gigabyte", "3,5 Gigabyte"},
                                            {"Der Wert ist null Komma zwei fünf", "Der Wert ist 0,25"},
                                            {"3 Komma 14", "3,14"},
                                            {"zwölf Komma fünf Prozent", "12,5 Prozent"},
                                            {"neun Komma neun neun Euro", "9,99 €"},
                                            // a list of numbers, the article, no number after "Komma"
                                            {"eins Komma zwei Komma drei", "eins Komma zwei Komma drei"},
                                            {"ein Komma zu viel", "ein Komma zu viel"},
                                            {"Ein Komma fünf", "Ein Komma fünf"},
                                            {"drei Komma und", "drei Komma und"},
                                        });
}

// A number after "Euro" becomes two-digit cents, and a following "Cent" is swallowed.
TEST(NumberNormalizer, EuroAmounts) {
    // A single "neun" is padded to 09, giving 23,09 €. Spoken amounts end at 99, so "hundert Euro"
    // stays. "fünfzigmal" is a longer word and no cent value. "007" loses its zeros, while a
    // grouped number keeps its dots. "2,50 Euro 20" already has cents, so the 20 is left over.
    // "1.2500" and "3.5" are not valid groupings and block the rewrite.
    expectStepTable(NumberNormalizer(), {
                                            {"zwanzig Euro", "20 €"},
                                            {"fünf Euro fünfzig", "5,50 €"},
                                            {"dreiundzwanzig euro neun", "23,09 €"},
                                            {"100 Euro", "100 €"},
                                            {"007 Euro", "7 €"},
                                            {"neunundneunzig Euro neunundneunzig", "99,99 €"},
                                            {"hundert Euro", "hundert Euro"},
                                            {"zwei Euro fünfzigmal", "2 € fünfzigmal"},
                                            {"Das kostet 5 Euro 05 pro Stück", "Das kostet 5,05 € pro Stück"},
                                            {"5 Euro 99", "5,99 €"},
                                            {"51 Euro 13 Cent", "51,13 €"},
                                            {"zwei Euro fünfzig cent", "2,50 €"},
                                            // A written number is one amount and keeps its form.
                                            {"1.250.000 Euro", "1.250.000 €"},
                                            {"1.250 Euro 50 Cent", "1.250,50 €"},
                                            {"2,50 Euro", "2,50 €"},
                                            {"2,50 Euro 20", "2,50 € 20"},
                                            {"1.2500 Euro", "1.2500 Euro"},
                                            {"3.5 Euro", "3.5 Euro"},
                                        });
}

// A further number after an amount is no cent value unless it is one: the
// amount ends at "Euro" and the number stays as said.
TEST(NumberNormalizer, AmountFollowedByAFurtherNumberIsNotMerged) {
    // 150 and 100 exceed the 99 cents that fit, and the 20-digit number must not upset the amount
    // before it. The capitalised noun matters for small values: "20 Prozent" stays apart here,
    // whereas "5 Euro 05 pro Stück" above is merged. Spacing behind the amount is kept, including
    // the tab.
    expectStepTable(NumberNormalizer(),
                    {
                        {"5 Euro 150", "5 € 150"},
                        {"5 Euro 100 Stück", "5 € 100 Stück"},
                        {"zehn Euro 12345678901234567890", "10 € 12345678901234567890"},
                        {"5 Euro\t150 Gäste", "5 €\t150 Gäste"},
                        {"5 Euro 150 Cent", "5 € 150 Cent"},
                        // a noun after the number is what it counts
                        {"Der Kunde zahlt 50 Euro 20 Prozent mehr", "Der Kunde zahlt 50 € 20 Prozent mehr"},
                        {"zehn Euro zwei Stück", "10 € zwei Stück"},
                    });
}

// Five dotted parts can be an address whose last part was said in two pieces. These are added if
// the sum still fits into one part, at most 255.
TEST(NumberNormalizer, IPAddressesAndClockTimes) {
    // 5 plus 20 gives 25, and 3 plus 100 gives 103. 5 plus 250 hits 255 exactly and passes, while
    // 6 plus 250 is 256 and stays. The sum alone does not decide: "1.2.3.4.5" is left alone
    // although 4 plus 5 would fit. Times need two minute digits, so "14.3 Uhr" stays, and
    // "9.05uhr" also gains the space and the capital.
    expectStepTable(NumberNormalizer(),
                    {
                        {"192.168.1.5.20", "192.168.1.25"},
                        {"Server 10.0.0.3.100 neu starten", "Server 10.0.0.103 neu starten"},
                        {"10.0.0.7.250", "10.0.0.7.250"},
                        {"1.2.3.4.5", "1.2.3.4.5"},
                        {"255.255.255.5.250", "255.255.255.255"},
                        {"255.255.255.6.250", "255.255.255.6.250"},
                        {"Treffen um 14.30 Uhr im Büro", "Treffen um 14:30 Uhr im Büro"},
                        {"9.05uhr", "9:05 Uhr"},
                        {"14.3 Uhr", "14.3 Uhr"},
                    });
}

TEST(NumberNormalizer, NumberWordsUpToNinetyNine) {
    // Zero is a valid result and differs from no value, hence the optional. Compounds add unit and
    // ten, 7 plus 40 for "siebenundvierzig". The unit must be a single digit: "undzwanzig" lacks
    // one, and "zehn" is too large.
    const std::pair<const char*, std::optional<int>> rows[] = {
        {"null", 0},
        {"eins", 1},
        {"ein", 1},
        {"zwölf", 12},
        {"neunzig", 90},
        {"siebenundvierzig", 47},
        {"einundzwanzig", 21},
        {"hundert", std::nullopt},
        {"undzwanzig", std::nullopt},
        {"zehnundzwanzig", std::nullopt},
    };
    for (const auto& [word, value] : rows) {
        EXPECT_EQ(NumberNormalizer::parseGermanZeroToNinetyNine(u16(word)), value) << word;
    }
}

// The new steps in the live chain: phrases before the lexicon, layer numbers
// right after it, paragraphs and numbers before the spoken commands, the
// dateless date after them.
TEST(LiveChainNumbers, StepsRunAtTheirPlaces) {
    LiveChainOptions options;
    // Leaves out the steps that need reference data, so the expected stages do not depend on any
    // place names.
    options.referenceDataEnabled = false;
    const auto chain = PostProcessor::withLexicon({}, nullptr, options);
    const auto result = chain.processWithDiagnostics(
        u16("Layer drei kostet fünf Euro fünfzig neuer Absatz wir sehen uns am dritten vierten um 14.30 Uhr "
            "in Klammern Raum zwei Punkt"));
    // "in Klammern" wraps just the next word, giving "(Raum)". The last "zwei Punkt" has no number
    // after it, so the number step leaves it and the spoken command turns "Punkt" into a full
    // stop.
    EXPECT_EQ(u8(result.text), "Layer-3 kostet 5,50 €\n\nWir sehen uns am 03.04. um 14:30 Uhr (Raum) zwei.");
    // The list follows the chain, not the text. number-norm stands there once although it changed
    // both the amount and the time.
    EXPECT_EQ(result.firedStages,
              (std::vector<std::u16string>{u"voice-command-phrases", u"layer-number-join", u"paragraph",
                                           u"number-norm", u"voice-commands", u"dateless-ordinal-date",
                                           u"sentence-case"}));

    // With commands off, the bracket phrase and "neuer Absatz" are ordinary words and must
    // survive.
    options.voiceCommandsEnabled = false;
    const auto off = PostProcessor::withLexicon({}, nullptr, options);
    const auto plain = off.processWithDiagnostics(u16("In Klammern Beispiel. Hallo neuer Absatz"));
    EXPECT_EQ(u8(plain.text), "In Klammern Beispiel. Hallo neuer Absatz");
    EXPECT_TRUE(plain.firedStages.empty());

    // The default processor has no voice-commands step, so the line break comes from the paragraph
    // step. The comma before "neue Zeile" disappears with the command.
    EXPECT_EQ(
        u8(PostProcessor::defaultProcessor().process(u16("Version zwei punkt null, neue Zeile fünf Euro"))),
        "Version 2.0\n5 €");
}
