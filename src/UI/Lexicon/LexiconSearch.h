#pragma once

#include "Lexicon/LexiconLibrary.h"

#include <QString>
#include <vector>

namespace wf {

// The searches of the lexicon pages. A query is trimmed; an empty query is
// no search. Texts match when they contain the query ignoring letter case
// only: both sides in NFC, accents and umlauts must match ("muller" does not
// find "Müller"). Pure.
namespace LexiconSearch {

QString query(const QString& searchText);
bool contains(const QString& text, const QString& query);
// Term or the whole sounds-like text; never the pronunciation hint.
bool entryMatches(const LexiconEntry& entry, const QString& query);

struct Hit {
    LexiconLibrary library;
    LexiconEntry entry;
};

// The libraries shown as rows: all of them for an empty query, else those
// whose name matches, in the store's order.
std::vector<LexiconLibrary> filteredLibraries(const std::vector<LexiconLibrary>& libraries,
                                              const QString& searchText);
// Entries of the libraries whose names do not match, in the store's order;
// absent for an empty query.
std::optional<std::vector<Hit>> entryHits(const std::vector<LexiconLibrary>& libraries,
                                          const QString& searchText);

// A library's entries sorted by term (the user's collation, letter case
// ignored, stable), then filtered by the query.
std::vector<LexiconEntry> filteredEntries(const std::vector<LexiconEntry>& entries,
                                          const QString& searchText);

// "Keine Treffer für „…“." with the search text exactly as typed.
QString noHitsText(const QString& searchText);

} // namespace LexiconSearch
} // namespace wf
