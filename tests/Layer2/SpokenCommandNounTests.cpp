// Command words used as nouns in ordinary sentences stay words, through the
// live chain as a new user runs it (reference data on, no lexicon, default
// switches); the same words spoken as commands still become their marks.
#include "Layer2/PostProcessor.h"
#include "Layer2TestSupport.h"

#include <gtest/gtest.h>

using namespace wf;

namespace {

std::string throughLiveChain(const char* input) {
    const auto chain = PostProcessor::withLexicon({}, nullptr, {});
    return u8(chain.process(u16(input)));
}

} // namespace

class CommandWordAsNoun : public testing::TestWithParam<const char*> {};

TEST_P(CommandWordAsNoun, SentenceStaysAsWritten) {
    EXPECT_EQ(throughLiveChain(GetParam()), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandWordAsNoun,
    testing::Values(
        // line breaks after an article, a determiner or a preposition
        "Die Datei endet mit einem Zeilenumbruch.", "Der Zeilenumbruch fehlt am Ende.",
        "Die Werte werden durch Zeilenumbruch getrennt.",
        "Nach jedem Zeilenumbruch beginnt ein neuer Datensatz.", "Enter fügt eine neue Zeile ein.",
        "Jede neue Zeile beginnt mit einem Großbuchstaben.", "Hier beginnt ein neuer Absatz.",
        "Die Frist steht unter Absatz zwei.",
        // colons and semicolons
        "Die Daten sind mittels Doppelpunkt getrennt.", "Die Felder sind per Semikolon getrennt.",
        "Die Uhrzeit wird mit einem Doppelpunkt geschrieben.", "Im Export trennt ein Semikolon die Spalten.",
        // brackets: the opening phrase after an article, passive clauses
        "Die öffnende Klammer muss vor der schließenden Klammer stehen.",
        "Eine öffnende geschweifte Klammer leitet den Block ein.", "Die Klammer auf der linken Seite fehlt.",
        "Der Prozess wird in Klammern angezeigt.", "Die Einheit wird in Klammern hinter dem Wert angegeben.",
        "Die Einheit ist in Klammern angegeben.", "Negative Werte werden in Klammern rot angezeigt.",
        "Der Name erscheint in Klammern hinter dem Titel.",
        // quotes
        "Vergiss nicht, die Anführungszeichen zu setzen.",
        "Die Anführungszeichen am Anfang und die Anführungszeichen am Ende fehlen.",
        "Der Titel wird in Anführungszeichen angezeigt.",
        // no spoken command at all
        "Zwischen den Wörtern steht ein Bindestrich.", "Der Bindestrich verbindet die beiden Teile."));

class CommandWordSpoken : public testing::TestWithParam<Case> {};

TEST_P(CommandWordSpoken, BecomesItsMark) {
    EXPECT_EQ(throughLiveChain(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandWordSpoken,
    testing::Values(Case{"Zeile eins neue Zeile Zeile zwei", "Zeile eins\nZeile zwei"},
                    Case{"oben Zeilenumbruch unten", "oben\nunten"},
                    Case{"Hallo neuer Absatz wie geht es", "Hallo\n\nWie geht es"},
                    // a capitalised noun between a possessive and the command is no adjective
                    Case{"Mit freundlichen Grüßen neue Zeile Max", "Mit freundlichen Grüßen\nMax"},
                    Case{"Vielen Dank für deine Hilfe Punkt", "Vielen Dank für deine Hilfe."},
                    // a sentence end before the command: no noun phrase runs across it
                    Case{"Ich rufe dich morgen an. Absatz Bis dann", "Ich rufe dich morgen an.\n\nBis dann"},
                    // "zu" before an infinitive governs no noun
                    Case{"Es ist schwer zu sagen Punkt", "Es ist schwer zu sagen."},
                    Case{"Wichtig Doppelpunkt morgen kommt der Chef", "Wichtig: morgen kommt der Chef"},
                    Case{"erstens Semikolon zweitens", "erstens; zweitens"},
                    Case{"Klammer auf Test Klammer zu", "(Test)"},
                    Case{"öffnende Klammer Test schließende Klammer", "(Test)"},
                    Case{"Klammer auf siehe unten Klammer zu", "(siehe unten)"},
                    // "auf" and "zu" that end a command are no prepositions
                    Case{"Der Aufruf lautet print Klammer auf Klammer zu", "Der Aufruf lautet print ()"},
                    Case{"Klammer auf Test Klammer zu Punkt", "(Test)."},
                    Case{"Anführungszeichen Hallo Anführungszeichen", "„Hallo“"},
                    Case{"Anführungszeichen auf schön dich zu sehen Anführungszeichen zu",
                         "„schön dich zu sehen“"},
                    Case{"Das ist in Klammern wichtig und gut", "Das ist (wichtig) und gut"},
                    // "wird" without a participle: an aside, no description
                    Case{"Das Update wird in Klammern voraussichtlich am Montag kommen.",
                         "Das Update wird (voraussichtlich) am Montag kommen."},
                    Case{"Er rief in Anführungszeichen Hallo, Fragezeichen", "Er rief „Hallo?“"}));
