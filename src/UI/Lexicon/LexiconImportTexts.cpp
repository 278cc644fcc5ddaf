/*
 * Builds the German wording for exporting and importing libraries, such as result notices, preview
 * lines, section titles and button labels. The functions keep no state: they read a plan, a
 * document, an entry or a count and hand back text, so they can be called in any order. Where a
 * text may not apply, callers get an empty optional or one line fewer rather than a blank string.
 * Numbers with their singular or plural go through GermanFormat, while names and terms are
 * inserted unchanged.
 */
#include "UI/Lexicon/LexiconImportTexts.h"

#include "UI/Components/GermanFormat.h"

#include <algorithm>

namespace wf::LexiconImportTexts {

namespace {

using Action = LexiconImportPlan::EntryDelta::Action;

// Counting goes on past the limit: only the first 20 matching terms are collected, yet total
// decides on the ellipsis. With 23 matches the result is 20 terms and " …"; with exactly 20 there
// is no ellipsis. No match gives an empty string instead of a bare label, which detailLines relies
// on.
QString namedTerms(const QString& label, const LexiconImportPlan& plan, Action action) {
    constexpr int shown = 20;
    QStringList terms;
    int total = 0;
    for (const auto& delta : plan.entryDeltas) {
        if (delta.action != action) {
            continue;
        }
        if (++total <= shown) {
            terms << delta.source.term;
        }
    }
    if (total == 0) {
        return {};
    }
    return label + terms.join(QStringLiteral(", ")) + (total > shown ? QStringLiteral(" …") : QString());
}

} // namespace

QString exportAllFileName() {
    return QStringLiteral("wort-funk-woerterbuecher.json");
}

bool canExport(const std::vector<LexiconLibrary>& libraries) {
    return std::any_of(libraries.begin(), libraries.end(),
                       [](const LexiconLibrary& library) { return !library.entries.empty(); });
}

std::optional<QString> resultText(LexiconImportOutcome outcome, int libCount) {
    switch (outcome) {
    case LexiconImportOutcome::imported:
        // A count of 0 or 1 gets the sentence without a number, so the singular never stands with
        // "aktualisiert".
        if (libCount < 2) {
            return QStringLiteral("Import abgeschlossen.");
        }
        return QStringLiteral("Import abgeschlossen — ") +
               GermanFormat::counted(libCount, QStringLiteral("Wörterbuch"), QStringLiteral("Wörterbücher")) +
               QStringLiteral(" aktualisiert.");
    case LexiconImportOutcome::skipped:
        return QStringLiteral("Keine Änderungen — alle Einträge waren bereits aktuell.");
    case LexiconImportOutcome::cancelledAll:
        break;
    }
    return std::nullopt;
}

QString hintLine(const LexiconEntry& entry) {
    QStringList parts;
    // Presence decides here, not content: a text that is set but empty would still print its
    // label.
    if (entry.soundsLike) {
        parts << QStringLiteral("klingt wie: ") + *entry.soundsLike;
    }
    if (entry.ipa) {
        parts << QStringLiteral("IPA: ") + *entry.ipa;
    }
    if (entry.isProtected) {
        parts << QStringLiteral("geschützt");
    }
    if (!entry.isEnabled) {
        parts << QStringLiteral("deaktiviert");
    }
    return parts.isEmpty() ? QStringLiteral("—") : parts.join(QStringLiteral(" · "));
}

QString previewSourceLine(const LexiconLibraryDocument& document) {
    // Both values go in with one arg call, so a "%2" inside the library name stays as it is;
    // chained calls would replace it.
    return QStringLiteral("Quelle: „%1“ · %2")
        .arg(document.library.name,
             GermanFormat::counted(static_cast<std::int64_t>(document.entries.size()),
                                   QStringLiteral("Eintrag"), QStringLiteral("Einträge")));
}

QString resolutionSubtitle(const LexiconImportPlan& plan, const std::vector<LexiconLibrary>& libraries) {
    if (plan.resolution.kind == LexiconImportPlan::Resolution::Kind::createNew) {
        return QStringLiteral("Wird als neues Wörterbuch angelegt.");
    }
    // The name is settled in steps: the current name found by id wins, then the one the plan
    // recorded, then a generic word.
    QString name = plan.preExistingTargetName.value_or(QStringLiteral("Ziel-Wörterbuch"));
    const auto found = std::find_if(libraries.begin(), libraries.end(), [&](const LexiconLibrary& library) {
        return library.id == plan.resolution.libId;
    });
    if (found != libraries.end()) {
        name = found->name;
    }
    return QStringLiteral("Wird mit „") + name + QStringLiteral("“ zusammengeführt.");
}

std::optional<QString> identicalOnlyBanner(const LexiconImportPlan& plan) {
    // An empty plan gets no banner either, since at least one identical entry is required.
    if (plan.addCount() != 0 || plan.updateCount() != 0 || plan.identicalCount() < 1) {
        return std::nullopt;
    }
    const QString present =
        plan.identicalCount() == 1
            ? QStringLiteral("1 Eintrag ist")
            : QStringLiteral("Alle %1 Einträge sind").arg(GermanFormat::count(plan.identicalCount()));
    return present + QStringLiteral(" bereits im Ziel vorhanden. „Importieren“ schließt ohne Änderung.");
}

QString sectionTitle(Action action, int count) {
    switch (action) {
    case Action::add:
        return QStringLiteral("Neu hinzufügen (%1)").arg(GermanFormat::count(count));
    case Action::update:
        return QStringLiteral("Aktualisieren (%1)").arg(GermanFormat::count(count));
    case Action::identical:
        break;
    }
    // Reached by the identical action, which breaks out of the switch above.
    return QStringLiteral("Identisch — werden übersprungen (%1)").arg(GermanFormat::count(count));
}

QString bundleTitle(int rowCount) {
    return GermanFormat::counted(rowCount, QStringLiteral("Wörterbuch"), QStringLiteral("Wörterbücher")) +
           QStringLiteral(" importieren");
}

QString bundleSourceLine(const QString& fileName) {
    return QStringLiteral("Quelle: ") + fileName;
}

QString entryCount(int count) {
    return GermanFormat::counted(count, QStringLiteral("Eintrag"), QStringLiteral("Einträge"));
}

QString bundleImportButton(int activeRows) {
    if (activeRows == 0) {
        return QStringLiteral("Importieren");
    }
    return QStringLiteral("Importieren (") +
           GermanFormat::counted(activeRows, QStringLiteral("Wörterbuch"), QStringLiteral("Wörterbücher")) +
           QLatin1Char(')');
}

// Yields zero to two lines, new terms before updated ones; identical entries are not named.
QStringList detailLines(const LexiconImportPlan& plan) {
    QStringList lines;
    for (const QString& line : {namedTerms(QStringLiteral("Neu: "), plan, Action::add),
                                namedTerms(QStringLiteral("Aktualisiert: "), plan, Action::update)}) {
        if (!line.isEmpty()) {
            lines << line;
        }
    }
    return lines;
}

} // namespace wf::LexiconImportTexts
