/*
 * Tests two steps that turn spoken formatting commands into characters: one wraps words in
 * brackets or quotes, the other inserts line breaks. Most of the difficulty lies in telling a
 * command from a sentence that merely mentions brackets or paragraphs, so the tables pair
 * conversions with inputs that must stay as they are. Each step takes an on/off flag in its
 * constructor, and the last test covers the off position.
 */
#include "Layer2/ParagraphCommands.h"
#include "Layer2/VoiceCommandPhrases.h"
#include "Layer2TestSupport.h"

#include <gtest/gtest.h>

using namespace wf;

// How much is wrapped depends on what comes before the phrase. At the start of a sentence "Version
// zwei" goes in whole, but after "Wir testen" only "Version" does. A sentence end or comma before
// the phrase is dropped, as in "Satz eins (Anmerkung).", and a spoken "Ausrufezeichen" becomes "!"
// inside the closing bracket.
TEST(VoiceCommandPhrases, SpokenWrappersBecomeBracketsAndQuotes) {
    expectStepTable(
        VoiceCommandPhrases(true),
        {
            {"In Klammern Beispiel.", "(Beispiel)."},
            {"In Klammern Beispiel setzen.", "(Beispiel) setzen."},
            {"In Klammern Version zwei.", "(Version zwei)."},
            {"Das ist wichtig, in Klammern siehe oben.", "Das ist wichtig (siehe oben)."},
            {"Satz eins. In Klammern Anmerkung.", "Satz eins (Anmerkung)."},
            // A sentence end before the phrase ends the clause of the meta verb.
            {"Ich schreibe das. In Klammern Anmerkung.", "Ich schreibe das (Anmerkung)."},
            {"Das ist in Klammern wichtig Ausrufezeichen.", "Das ist (wichtig!)."},
            {"Wir testen in Klammern Version zwei.", "Wir testen (Version) zwei."},
            {"Das ist in Klammern wichtig und gut", "Das ist (wichtig) und gut"},
            {"Er rief in Anführungszeichen Hallo, Fragezeichen", "Er rief „Hallo?“"},
            {"Sie nannte es in Anführungszeichen Heimat und ging.", "Sie nannte es „Heimat“ und ging."},
        });
}

// Verbs such as "schreibe", "steht" and "setze" mark the phrase as part of the sentence. A comma
// does not end their reach: "Ich schreibe das, in Klammern Anmerkung." stays, while the same words
// with a full stop are converted in the table above. A following "und" leaves nothing to wrap.
TEST(VoiceCommandPhrases, SentencesAboutBracketsStayUnchanged) {
    expectStepTable(
        VoiceCommandPhrases(true),
        {
            {"Ich schreibe das in Klammern dahinter.", "Ich schreibe das in Klammern dahinter."},
            {"Das steht in Klammern dahinter.", "Das steht in Klammern dahinter."},
            {"Ich setze das in Klammern.", "Ich setze das in Klammern."},
            {"In Klammern und so weiter.", "In Klammern und so weiter."},
            {"Ich schreibe das, in Klammern Anmerkung.", "Ich schreibe das, in Klammern Anmerkung."},
            {"Das Wort in Anführungszeichen steht oben", "Das Wort in Anführungszeichen steht oben"},
            {"", ""},
        });
}

// Paragraph words give two line breaks and line words give one. A comma before the command is
// swallowed, but a full stop that ends the previous sentence is kept. With no text before it, a
// command leaves no break, so "Absatz Absatz Text" is just "Text"; at the end of the text the
// break remains. An article or ordinal in front, as in "den Absatz" or "Im dritten Absatz", keeps
// the noun.
TEST(ParagraphCommands, CommandsBecomeLineBreaksNounsStay) {
    expectStepTable(ParagraphCommands(true),
                    {
                        {"Hallo neuer Absatz wie geht es", "Hallo\n\nwie geht es"},
                        {"Kapitel eins neuer Abschnitt Kapitel zwei", "Kapitel eins\n\nKapitel zwei"},
                        {"Zeile eins, neue Zeile. Zeile zwei", "Zeile eins\nZeile zwei"},
                        {"oben Zeilenumbruch unten", "oben\nunten"},
                        {"Erster Satz. Absatz Zweiter Satz", "Erster Satz.\n\nZweiter Satz"},
                        {"Eins, Absatz weiter", "Eins\n\nweiter"},
                        {"vorher Absatz nachher", "vorher\n\nnachher"},
                        {"Absatz", ""},
                        {"Ende. Absatz", "Ende.\n\n"},
                        {"Ende Absatz", "Ende\n\n"},
                        {"Absatz Absatz Text", "Text"},
                        {"Im dritten Absatz steht es", "Im dritten Absatz steht es"},
                        {"der nächste Absatz", "der nächste Absatz"},
                        {"Lies den Absatz. Absatz Weiter", "Lies den Absatz.\n\nWeiter"},
                        // "Absatz" before a number cites a paragraph; "ein"/"eine"
                        // begin the next sentence.
                        {"Siehe Paragraf 5 Absatz 2 BGB.", "Siehe Paragraf 5 Absatz 2 BGB."},
                        {"Absatz drei gilt nicht", "Absatz drei gilt nicht"},
                        {"Eins, Absatz zwei", "Eins, Absatz zwei"},
                        {"Text Absatz Eine Frage noch", "Text\n\nEine Frage noch"},
                    });
}

TEST(VoiceCommandPhrasesAndParagraph, DisabledPassTheirInputThrough) {
    // Each of these inputs is changed by one of the two steps when it is switched on, so an
    // ignored flag would show up here.
    for (const char* input : {"In Klammern Beispiel.", "Hallo neuer Absatz wie geht es", "Ende. Absatz"}) {
        EXPECT_EQ(u8(VoiceCommandPhrases(false).apply(u16(input))), input);
        EXPECT_EQ(u8(ParagraphCommands(false).apply(u16(input))), input);
    }
}
