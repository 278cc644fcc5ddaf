/*
 * Turns libraries and entries into the German strings, counters and small yes/no decisions that
 * the lexicon pages show. The functions keep no state: each result follows from the arguments, and
 * only switchUsable also asks the lexicon port. Optional results stand for a line that should not
 * appear, so a caller has to check them before showing text. Lookups by id take the first match
 * and return copies, which stay valid when the list changes later.
 */
#include "UI/Lexicon/LexiconPageTexts.h"

#include "UI/Components/GermanFormat.h"

#include <algorithm>

namespace wf::LexiconPageTexts {

namespace {

// Disabled entries count too, and a term present in two libraries counts twice.
int totalEntries(const std::vector<LexiconLibrary>& libraries) {
    int total = 0;
    for (const LexiconLibrary& library : libraries) {
        total += static_cast<int>(library.entries.size());
    }
    return total;
}

int disabledEntries(const LexiconLibrary& library) {
    return static_cast<int>(
        std::ranges::count_if(library.entries, [](const LexiconEntry& entry) { return !entry.isEnabled; }));
}

} // namespace

StatTile librariesTile(const std::vector<LexiconLibrary>& libraries) {
    const auto active = std::ranges::count_if(libraries, [](const LexiconLibrary& l) { return l.isEnabled; });
    return {QStringLiteral("Wörterbücher"), GermanFormat::count(static_cast<std::int64_t>(libraries.size())),
            GermanFormat::count(active) + QStringLiteral(" aktiv")};
}

// The two numbers have different bases: the value is the raw sum over the given libraries, while
// activeTermCount comes ready from the caller and is not checked against that sum.
StatTile entriesTile(const std::vector<LexiconLibrary>& libraries, int activeTermCount) {
    return {QStringLiteral("Einträge"), GermanFormat::count(totalEntries(libraries)),
            GermanFormat::count(activeTermCount) + QStringLiteral(" aktiv (dedupliziert)")};
}

QString entryCounter(const LexiconLibrary& library) {
    return GermanFormat::counted(static_cast<std::int64_t>(library.entries.size()), QStringLiteral("Eintrag"),
                                 QStringLiteral("Einträge"));
}

std::optional<QString> disabledCounter(const LexiconLibrary& library) {
    const int disabled = disabledEntries(library);
    // Zero yields no text at all, so a library without disabled entries never reads "0
    // stillgelegt".
    if (disabled < 1) {
        return std::nullopt;
    }
    return GermanFormat::count(disabled) + QStringLiteral(" stillgelegt");
}

QString kindBadge(const LexiconLibrary& library) {
    return library.isBuiltIn() ? QStringLiteral("Eingebaut") : QStringLiteral("Eigenes");
}

bool switchUsable(const LexiconLibrariesPort& lexicon, const LexiconLibrary& library,
                  std::optional<int> cap) {
    // The port is asked only for a library that is off. One that is on stays switchable even at
    // the cap, as otherwise nothing could be turned off to make room.
    return library.isEnabled || lexicon.canEnable(library.id, cap);
}

QString switchTooltip(bool usable) {
    return usable ? QString() : QStringLiteral("Cap erreicht — deaktiviere zuerst ein anderes Wörterbuch.");
}

QString hitLabel(const QString& libraryName, const QString& term) {
    return QStringLiteral("In: ") + libraryName + QStringLiteral(" · ") + term;
}

QString deleteTitle(const LexiconLibrary& library) {
    return QStringLiteral("Wörterbuch „") + library.name + QStringLiteral("“ löschen?");
}

QString deleteMessage(const LexiconLibrary& library) {
    // The singular is written out because the verb changes with the noun. Two entries give "Alle 2
    // Einträge gehen verloren."
    const QString lost = library.entries.size() == 1
                             ? QStringLiteral("1 Eintrag geht verloren.")
                             : QStringLiteral("Alle ") +
                                   GermanFormat::count(static_cast<std::int64_t>(library.entries.size())) +
                                   QStringLiteral(" Einträge gehen verloren.");
    return lost + QStringLiteral(" Eingebaute Wörterbücher kannst du stattdessen einfach deaktivieren.");
}

QString libraryName(const std::vector<LexiconLibrary>& libraries, const QUuid& id) {
    const auto found = std::ranges::find(libraries, id, &LexiconLibrary::id);
    return found != libraries.end() ? found->name : QStringLiteral("Wörterbuch");
}

// The fallback to the first user library applies only when no id is given. An id that matches
// nothing yields an empty result, so a page opened for one library never shows another in its
// place.
std::optional<LexiconLibrary> currentLibrary(const std::vector<LexiconLibrary>& libraries,
                                             const std::optional<QUuid>& libId) {
    const auto found =
        libId ? std::ranges::find(libraries, *libId, &LexiconLibrary::id)
              : std::ranges::find_if(libraries, [](const LexiconLibrary& l) { return !l.isBuiltIn(); });
    if (found == libraries.end()) {
        return std::nullopt;
    }
    return *found;
}

// Three entries with one disabled give "2 von 3 aktiv", and with all disabled "0 von 3 aktiv".
// With none disabled the plain total is shown. A missing library is treated like an empty one.
QString entryCountHeader(const std::optional<LexiconLibrary>& library) {
    const int total = library ? static_cast<int>(library->entries.size()) : 0;
    const int active = library ? total - disabledEntries(*library) : 0;
    if (total > 0 && active != total) {
        return GermanFormat::count(active) + QStringLiteral(" von ") + GermanFormat::count(total) +
               QStringLiteral(" aktiv");
    }
    return GermanFormat::counted(total, QStringLiteral("Eintrag"), QStringLiteral("Einträge"));
}

QString pageDescription(const std::optional<LexiconLibrary>& library) {
    if (library && library->isBuiltIn()) {
        return QStringLiteral(
            "Eingebautes Wörterbuch — Inhalt wird mitgeliefert und ist nicht editierbar. Schalter "
            "in der Übersicht aktiviert/deaktiviert das Wörterbuch.");
    }
    return QStringLiteral(
        "Wörter und Fachbegriffe, die Wortfunk bei der Erkennung besonders beachten soll. Zeile "
        "anklicken zum Bearbeiten.");
}

QString exportFileName(const QString& libraryName) {
    QString part = libraryName;
    // A slash would be taken as a folder separator in the suggested path. The name " A/B " becomes
    // "wort-funk-woerterbuch-A-B.json", inner blanks being kept.
    part.replace(QLatin1Char('/'), QLatin1Char('-'));
    return QStringLiteral("wort-funk-woerterbuch-") + part.trimmed() + QStringLiteral(".json");
}

// An absent hint and an empty one count as the same, so soundsLikeLine shows the dash for both and
// dereferences the optional only when it holds text.
bool hasSoundsLike(const LexiconEntry& entry) {
    return entry.soundsLike && !entry.soundsLike->isEmpty();
}

QString soundsLikeLine(const LexiconEntry& entry) {
    return QStringLiteral("klingt wie: ") + (hasSoundsLike(entry) ? *entry.soundsLike : QStringLiteral("—"));
}

std::optional<QString> ipaLine(const LexiconEntry& entry) {
    if (!entry.ipa || entry.ipa->isEmpty()) {
        return std::nullopt;
    }
    return QStringLiteral("IPA: ") + *entry.ipa;
}

QString entrySwitchTooltip(bool enabled) {
    return enabled
               ? QStringLiteral("Eintrag aktiv — fließt in Whisper- und LLM-Prompt.")
               : QStringLiteral("Eintrag stillgelegt — bleibt in der Liste, wird aber nicht an die Engines "
                                "geschickt.");
}

// Names what a click will do, not the present state: an enabled entry offers "Stilllegen".
// toggleMenuSymbol follows the same rule, so the two must change together.
QString toggleMenuTitle(bool enabled) {
    return enabled ? QStringLiteral("Stilllegen") : QStringLiteral("Aktivieren");
}

QString toggleMenuSymbol(bool enabled) {
    return enabled ? QStringLiteral("pause.circle") : QStringLiteral("play.circle");
}

} // namespace wf::LexiconPageTexts
