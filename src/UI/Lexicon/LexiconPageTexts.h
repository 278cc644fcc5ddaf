#pragma once

#include "Lexicon/LexiconLibrariesPort.h"
#include "Lexicon/LexiconLibrary.h"

#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace wf {

// Texts and small rules of the libraries page, the library page and their
// rows. Counts are plain numbers, the noun singular for exactly 1.
// Names, terms and hints are handed through verbatim (the widgets show them
// as plain text). Pure, apart from the lexicon queries named.
namespace LexiconPageTexts {

// ---- libraries page ----
struct StatTile {
    QString title;
    QString value;
    QString subtitle;
};
StatTile librariesTile(const std::vector<LexiconLibrary>& libraries);
StatTile entriesTile(const std::vector<LexiconLibrary>& libraries, int activeTermCount);

// "12 Einträge" and, with disabled entries, " · 2 stillgelegt" (absent otherwise).
QString entryCounter(const LexiconLibrary& library);
std::optional<QString> disabledCounter(const LexiconLibrary& library);
QString kindBadge(const LexiconLibrary& library);

// The library row's switch: usable unless the library is off and switching
// it on would pass the cap's threshold.
bool switchUsable(const LexiconLibrariesPort& lexicon, const LexiconLibrary& library, std::optional<int> cap);
QString switchTooltip(bool usable);

// "In: <library> · <term>".
QString hitLabel(const QString& libraryName, const QString& term);
QString deleteTitle(const LexiconLibrary& library);
QString deleteMessage(const LexiconLibrary& library);

// The title of a pushed library page: the first library with the id, else "Wörterbuch".
QString libraryName(const std::vector<LexiconLibrary>& libraries, const QUuid& id);

// ---- library page ----
// The shown library: the one with `libId`, else (no id) the first user library.
std::optional<LexiconLibrary> currentLibrary(const std::vector<LexiconLibrary>& libraries,
                                             const std::optional<QUuid>& libId);
// "2 von 3 aktiv", or "3 Einträge" (also "0 Einträge", "1 Einträge").
QString entryCountHeader(const std::optional<LexiconLibrary>& library);
QString pageDescription(const std::optional<LexiconLibrary>& library);
// "wort-funk-woerterbuch-<name>.json", "/" turned into "-", outer blanks removed.
QString exportFileName(const QString& libraryName);

// ---- entry row ----
QString soundsLikeLine(const LexiconEntry& entry); // "klingt wie: …" or "klingt wie: —"
bool hasSoundsLike(const LexiconEntry& entry);
std::optional<QString> ipaLine(const LexiconEntry& entry);
QString entrySwitchTooltip(bool enabled);
QString toggleMenuTitle(bool enabled);
QString toggleMenuSymbol(bool enabled);

} // namespace LexiconPageTexts
} // namespace wf
