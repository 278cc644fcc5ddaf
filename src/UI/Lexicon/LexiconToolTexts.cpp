/*
 * Maps each maintenance page, and where needed a count or a list of aliases, to its German
 * wording. The functions keep no state, and singular or plural is chosen from the number passed
 * in. A page value outside the known cases falls through its switch to a neutral result.
 */
#include "UI/Lexicon/LexiconToolTexts.h"

#include "UI/Components/GermanFormat.h"

namespace wf {

namespace LexiconToolTexts {

// The verb belongs to the counted phrase because it changes with the noun: "Begriff wird" against
// "Begriffe werden". The shared ending is appended afterwards.
QString headline(LexiconToolPage page, int count) {
    switch (page) {
    case LexiconToolPage::suggestions:
        return GermanFormat::counted(count, QStringLiteral("Begriff wird"),
                                     QStringLiteral("Begriffe werden")) +
               QStringLiteral(" oft verhört");
    case LexiconToolPage::conflicts:
        return GermanFormat::counted(count, QStringLiteral("doppelter Begriff"),
                                     QStringLiteral("doppelte Begriffe")) +
               QStringLiteral(" gefunden");
    case LexiconToolPage::aliasCheck:
        return GermanFormat::counted(count, QStringLiteral("riskanter Alias"),
                                     QStringLiteral("riskante Aliase")) +
               QStringLiteral(" gefunden");
    }
    // Reached only for a value that matches no case: the bare number without a noun.
    return GermanFormat::count(count);
}

QString explanation(LexiconToolPage page) {
    switch (page) {
    case LexiconToolPage::suggestions:
        return QStringLiteral("Aus deinen Korrekturen im Verlauf gelernt — übernimm sie mit einem Klick ins "
                              "Wörterbuch.");
    case LexiconToolPage::conflicts:
        return QStringLiteral(
            "Beim Aufräumen werden alle „klingt wie“-Hints zusammengeführt — keine Information "
            "geht verloren.");
    case LexiconToolPage::aliasCheck:
        return QStringLiteral("Ein „klingt wie“-Alias ist ein echtes Wort — die Korrektur könnte legitime "
                              "Vorkommen überschreiben.");
    }
    return {};
}

QString buttonTitle(LexiconToolPage page) {
    switch (page) {
    case LexiconToolPage::suggestions:
        return QStringLiteral("Vorschläge ansehen");
    case LexiconToolPage::conflicts:
        return QStringLiteral("Aufräumen");
    case LexiconToolPage::aliasCheck:
        return QStringLiteral("Prüfen");
    }
    return {};
}

// Zero gets its own wording, so counted() sees only other numbers here.
QString aliasCheckTitle(int count) {
    return count == 0 ? QStringLiteral("Keine riskanten Aliase")
                      : GermanFormat::counted(count, QStringLiteral("riskanter Alias"),
                                              QStringLiteral("riskante Aliase"));
}

// For the aliases Haus and Maus the text begins "»Haus«, »Maus« sind echte Wörter"; for Haus alone
// it begins "»Haus« ist ein echtes Wort".
QString riskText(const QStringList& riskyAliases) {
    QStringList wrapped;
    for (const QString& alias : riskyAliases) {
        wrapped << QStringLiteral("»") + alias + QStringLiteral("«");
    }
    // An empty list also takes the singular branch and names no alias, so callers should pass at
    // least one.
    return wrapped.join(QStringLiteral(", ")) +
           (riskyAliases.size() <= 1 ? QStringLiteral(" ist ein echtes Wort")
                                     : QStringLiteral(" sind echte Wörter")) +
           QStringLiteral(" — der Wörterbuch-Ersatz träfe auch legitime Vorkommen.");
}

} // namespace LexiconToolTexts

} // namespace wf
