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

// Running technical prose: names in lists, adjectives and participles
// without an article, demonstratives, compounds with a hyphen, and "in
// Klammern"/"in Anführungszeichen" in sentences that describe them.
INSTANTIATE_TEST_SUITE_P(TechnicalProse, CommandWordAsNoun,
                         testing::Values(
                             // lists of names
                             "Erlaubt sind Buchstaben, Ziffern und die Sonderzeichen (Bindestrich, "
                             "Doppelpunkt, Punkt und Unterstrich).",
                             "Als Trennzeichen kommen Komma, Semikolon oder Tabulator in Frage.",
                             "Die Felder werden durch Komma oder Semikolon getrennt.",
                             "Fragezeichen und Ausrufezeichen beenden einen Satz.",
                             "Der Leser erkennt Zeilenumbruch und Wagenrücklauf als Zeilenende.",
                             "Zeilen enden mit Wagenrücklauf (CR), Zeilenumbruch (LF) oder beidem.",
                             "Dateinamen dürfen Punkt, Bindestrich und Unterstrich enthalten.",
                             "Windows schließt Zeilen mit Wagenrücklauf und Zeilenumbruch ab.",
                             // an adjective or participle without an article
                             "Die Ausgabe endet ohne abschließenden Zeilenumbruch.",
                             "Optionen mit vorangestelltem Doppelpunkt gelten für alle Dateien.",
                             "Versteckte Dateien beginnen mit führendem Punkt.",
                             "Die Suche findet Namen mit oder ohne führenden Punkt.",
                             "Jede Zeile wird einschließlich abschließendem Zeilenumbruch gelesen.",
                             "Ein am Zeilenende stehender Doppelpunkt kündigt einen Block an.",
                             "Doppeltes Komma erzeugt ein leeres Feld.",
                             "Das Programm meldet bei fehlendem Semikolon einen Fehler.",
                             "Ein Muster mit nachgestelltem Fragezeichen passt auf ein oder kein Zeichen.",
                             "Ohne nachfolgenden Schrägstrich wird die Datei selbst kopiert.",
                             "Eine Zeile ohne zusätzlichen Zeilenumbruch wird angehängt.",
                             "Die Nummer steht ohne nachgestellten Punkt am Zeilenende.",
                             "Die Zeile endet ohne zusätzlichen Punkt.",
                             // demonstratives
                             "Derselbe Doppelpunkt trennt auch Stunden und Minuten.",
                             "Dasselbe Fragezeichen steht auch in der Hilfe.",
                             "Ein Ausdruck ohne solchen Punkt gilt als ganze Zahl.",
                             "Kommt derselbe Schrägstrich zweimal vor, wird er zusammengefasst.",
                             // compounds with a hyphen
                             "Adressen werden in Punkt- oder Doppelpunkt-Schreibweise angegeben.",
                             "Es gelten getrennte Doppelpunkt- und Semikolon-Regeln.",
                             "Werte in Doppelpunkt- (oder Punkt-)Schreibweise werden akzeptiert.",
                             "Zeilenumbruch-Zeichen am Dateiende werden entfernt.",
                             // "in Klammern"/"in Anführungszeichen" before a verb form
                             "Es empfiehlt sich, Pfade mit Leerzeichen in Anführungszeichen zu setzen.",
                             "Werte mit Sonderzeichen müssen in Anführungszeichen eingeschlossen werden.",
                             "Die Zahl in Klammern gibt die Anzahl der Versuche an.",
                             "Die in Klammern angegebenen Werte sind Vorgaben.",
                             "Jeder Zeile folgt in Klammern eine laufende Nummer.",
                             "In Anführungszeichen gesetzte Werte werden unverändert übernommen.",
                             "Die Liste (gegebenenfalls in Klammern eingeschlossen) wird ausgewertet.",
                             "Die Werte in Klammern zeigen die Abweichung zum Vorjahr.",
                             "Namen sind in Klammern anzugeben, wenn sie Leerzeichen enthalten.",
                             // one piece after the other, quoting in general, a cited paragraph
                             "Punkt für Punkt gehen wir das durch.", "Ich zitiere gerne Goethe.",
                             "Siehe Paragraf 5 Absatz 2 BGB."));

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

// Dictations that come close to the shapes of technical prose above keep
// their commands: a verb or adverb in "-en", "-em" or "-er" before a final
// "Punkt", commas the recogniser wrote around a spoken "Komma" next to "und",
// a one-word aside in brackets.
INSTANTIATE_TEST_SUITE_P(
    NearTechnicalProse, CommandWordSpoken,
    testing::Values(
        Case{"Hallo Welt Punkt", "Hallo Welt"}, Case{"Das ist wichtig Punkt", "Das ist wichtig."},
        Case{"erstens Doppelpunkt Äpfel und Birnen", "erstens: Äpfel und Birnen"},
        Case{"Wir müssen das morgen besprechen Punkt", "Wir müssen das morgen besprechen."},
        Case{"Bitte die Datei heute noch senden Punkt", "Bitte die Datei heute noch senden."},
        Case{"Ich weiß das erst seit kurzem Punkt", "Ich weiß das erst seit kurzem."},
        Case{"Ich komme trotzdem Punkt", "Ich komme trotzdem."},
        Case{"Wir treffen uns gegen sieben Punkt", "Wir treffen uns gegen sieben."},
        Case{"Das Paket kommt später Punkt", "Das Paket kommt später."},
        Case{"Gibt es was neues Fragezeichen", "Gibt es was neues?"},
        Case{"Hallo Komma und Tschüss Punkt", "Hallo, und Tschüss."},
        Case{"Ich war bei Oma, Komma, und Opa war auch da", "Ich war bei Oma, und Opa war auch da"},
        Case{"Äpfel Komma Birnen und Bananen Punkt", "Äpfel, Birnen und Bananen."},
        Case{"Das Treffen ist in Klammern vielleicht morgen", "Das Treffen ist (vielleicht) morgen"},
        Case{"Das ist ein Test in Klammern Beispiel.", "Das ist ein Test (Beispiel)."},
        Case{"In Klammern Beispiel.", "(Beispiel)."}));

// A spoken "Punkt" or "Schrägstrich" inside a file name, domain, address or
// path joins its parts; the mark that starts a name keeps the blank before it.
INSTANTIATE_TEST_SUITE_P(
    NamesAndPaths, CommandWordSpoken,
    testing::Values(
        Case{"Öffne die Datei README Punkt md", "Öffne die Datei README.md"},
        Case{"öffne die datei readme punkt md", "öffne die datei readme.md"},
        Case{"Öffne bitte die settings Punkt json und die main Punkt py",
             "Öffne bitte die settings.json und die main.py"},
        Case{"Das Backup heißt backup Punkt tar Punkt gz", "Das Backup heißt backup.tar.gz"},
        Case{"Die Datei heißt Test Punkt txt Punkt", "Die Datei heißt Test.txt."},
        Case{"Die Endung ist Punkt txt", "Die Endung ist .txt"},
        Case{"Geh auf www Punkt beispiel Punkt de", "Geh auf www.beispiel.de"},
        Case{"Die Seite docs punkt python punkt org ist gut", "Die Seite docs.python.org ist gut"},
        Case{"Die URL lautet example punkt com Schrägstrich login", "Die URL lautet example.com/login"},
        Case{"Meine Adresse ist max punkt mustermann at firma punkt de",
             "Meine Adresse ist max.mustermann@firma.de"},
        Case{"Bearbeite die Datei Schrägstrich etc Schrägstrich hosts", "Bearbeite die Datei /etc/hosts"},
        Case{"Der Ordner ist Schrägstrich dev Schrägstrich null", "Der Ordner ist /dev/null"},
        Case{"Schrägstrich home Schrägstrich max", "/home/max"},
        // a sentence end before an ordinary word, a slash between words
        Case{"Das ist gut Punkt so machen wir es", "Das ist gut. so machen wir es"},
        Case{"Client Schrägstrich Server", "Client/Server"},
        Case{"Der Nutzer Schrägstrich root darf alles", "Der Nutzer/root darf alles"},
        // "ich zitiere" opens a quotation only when one is closed after it
        Case{"Ich zitiere gerne Goethe Komma aber nicht heute", "Ich zitiere gerne Goethe, aber nicht heute"},
        Case{"Ich zitiere das ist gut Zitat Ende und weiter", "„das ist gut“ und weiter"},
        Case{"Er sagte, ich zitiere, das war gut, Zitat Ende.", "Er sagte, „das war gut“."},
        // a straight quote the recogniser wrote keeps the blank before it
        Case{"Er sagte \"Hallo\" Komma dann ging er", "Er sagte \"Hallo\", dann ging er"}));

// Each shape of technical prose beside a dictation of the same shape: the
// prose keeps every word and mark, the dictation still turns its commands
// into marks.
struct ShapeRow {
    const char* shape;
    const char* prose;
    Case dictated;
};
std::ostream& operator<<(std::ostream& os, const ShapeRow& row) {
    return os << row.shape;
}

class ProseBesideDictation : public testing::TestWithParam<ShapeRow> {};

TEST_P(ProseBesideDictation, ProseStaysAndTheDictationBecomesMarks) {
    EXPECT_EQ(throughLiveChain(GetParam().prose), GetParam().prose);
    EXPECT_EQ(throughLiveChain(GetParam().dictated.input), GetParam().dictated.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ProseBesideDictation,
    testing::Values(
        // a preposition and an adjective before the quote name, more text after it
        ShapeRow{
            "preposition, adjective",
            "Texte stehen in doppelten Anführungszeichen, Zahlen dagegen ohne einfache Anführungszeichen "
            "im Export.",
            {"Er sagte Anführungszeichen ohne mich Anführungszeichen und ging.",
             "Er sagte „ohne mich“ und ging."}},
        ShapeRow{
            "preposition, genitive adjective",
            "Innerhalb einfacher Anführungszeichen gilt nichts, innerhalb von doppelten Anführungszeichen "
            "nur das Dollarzeichen.",
            {"Sie schrieb Anführungszeichen innerhalb von Tagen Anführungszeichen darunter.",
             "Sie schrieb „innerhalb von Tagen“ darunter."}},
        ShapeRow{
            "object of an infinitive",
            "Dann müssen Sie selbst Anführungszeichen setzen, weil die Shell sonst Anführungszeichen "
            "entfernt.",
            {"Sie sollen Anführungszeichen Ruhe bewahren Anführungszeichen.", "Sie sollen „Ruhe bewahren“."}},
        // an article and coordinated adjectives before the mark name at the sentence end
        ShapeRow{"article, adjectives, sentence end",
                 "Das Muster erlaubt einen einfachen oder doppelten Doppelpunkt.",
                 {"Das war ein langer und schöner Tag Punkt", "Das war ein langer und schöner Tag."}},
        ShapeRow{"article, listed adjectives, sentence end",
                 "Am Ende steht ein einzelnes, ein doppeltes oder kein Semikolon.",
                 {"Es war ein kurzes, aber gutes Gespräch Semikolon danach gingen wir",
                  "Es war ein kurzes, aber gutes Gespräch; danach gingen wir"}},
        // a noun or a genitive before the mark name, its abbreviation in brackets after it
        ShapeRow{"noun, abbreviation in brackets",
                 "Unix-Systeme verwenden als Zeilenende Zeilenumbruch (LF), Windows dagegen ein Zeichenpaar.",
                 {"Erste Zeile Zeilenumbruch zweite Zeile", "Erste Zeile\nzweite Zeile"}},
        ShapeRow{"genitive, abbreviation in brackets",
                 "Anstelle des Standards Semikolon (SEMI) trennt hier ein Tabulator die Spalten.",
                 {"Anstelle des Standards Semikolon wir nehmen Tabulator",
                  "Anstelle des Standards; wir nehmen Tabulator"}},
        // "in Klammern" after a noun and before a finite verb
        ShapeRow{"noun, in Klammern, finite verb",
                 "Die Angabe in Klammern bezieht sich auf die Vorgabe.",
                 {"Das Ergebnis in Klammern Entwurf liegt vor.", "Das Ergebnis (Entwurf) liegt vor."}},
        ShapeRow{"noun, in Klammern, short finite verb",
                 "Der Wert in Klammern ist die Voreinstellung.",
                 {"Wir testen in Klammern Version heute.", "Wir testen (Version) heute."}},
        ShapeRow{"noun, in Klammern, verb and adverb",
                 "Die Ziffer in Klammern nennt dabei den Abschnitt.",
                 {"Der Termin ist in Klammern vielleicht morgen.", "Der Termin ist (vielleicht) morgen."}},
        // a mark character the text quotes or sets apart
        ShapeRow{"quoted mark characters",
                 "Die Felder sind durch Kommata (U+002C „,“) und ein Leerzeichen (U+0020 „ “) getrennt, am "
                 "Ende steht ein Doppelpunkt.",
                 {"Hallo Komma wie geht es Fragezeichen", "Hallo, wie geht es?"}},
        ShapeRow{"set-apart mark character",
                 "Der Punkt . steht für ein beliebiges Zeichen, das Fragezeichen ? für ein optionales.",
                 {"Punkt für Punkt Doppelpunkt erst lesen Komma dann schreiben Punkt",
                  "Punkt für Punkt: erst lesen, dann schreiben."}},
        ShapeRow{"quoted mark in guillemets",
                 "Alle anderen Zeichen werden durch ein »;« ersetzt, vor dem ein Semikolon steht.",
                 {"Zuerst Semikolon dann das Ende Punkt", "Zuerst; dann das Ende."}}));

// Mark names and characters the prose sets apart: in angle brackets, in a
// bracketed aside, followed by the character in brackets, as one item of a
// list of characters, a dot that starts a name; "in neue Zeile" as a place;
// the particle of a separable verb after "in Klammern".
INSTANTIATE_TEST_SUITE_P(
    SetApart, CommandWordAsNoun,
    testing::Values("Die Vorlage lautet NAME<Zeilenumbruch>WERT.",
                    "Der Pfad endet mit einem Backslash (umgekehrten Schrägstrich).",
                    "Erlaubt sind Fragezeichen (»?«) und Ausrufezeichen (»!«) im Namen.",
                    "Verboten sind die Zeichen (/, ;, ]) in Dateinamen, und ein Komma.",
                    "Die Einstellungen stehen in der .config, ein Doppelpunkt trennt sie.",
                    "Der Editor soll lange Texte nicht in neue Zeile umbrechen.",
                    "Ein kurzer (meist einzeiliger) Absatz fasst den Inhalt zusammen.",
                    "Das Programm gibt den Namen der Datei in Klammern aus.",
                    "Beim Kopieren setzt das Werkzeug automatischen Zeilenumbruch.",
                    "Einfache Anführungszeichen schützen alles, doppelte Anführungszeichen "
                    "nicht."));
