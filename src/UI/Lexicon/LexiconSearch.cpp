/*
 * Filters and sorts libraries and entries for the lexicon pages. Typed text is trimmed by query,
 * and every comparison then goes through contains, so rows and hits follow the same matching rule.
 * Results are copies in new vectors and do not follow later changes of the source.
 */
#include "UI/Lexicon/LexiconSearch.h"

#include "Lexicon/LexiconTermCollator.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace wf::LexiconSearch {

QString query(const QString& searchText) {
    return searchText.trimmed();
}

// NFC makes both spellings of an accented letter equal: "e" plus a combining accent finds a stored
// "é". An empty query matches every text, so callers test for it first where that matters.
bool contains(const QString& text, const QString& query) {
    return text.normalized(QString::NormalizationForm_C)
        .contains(query.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive);
}

bool entryMatches(const LexiconEntry& entry, const QString& query) {
    return contains(entry.term, query) || (entry.soundsLike && contains(*entry.soundsLike, query));
}

std::vector<LexiconLibrary> filteredLibraries(const std::vector<LexiconLibrary>& libraries,
                                              const QString& searchText) {
    const QString q = query(searchText);
    std::vector<LexiconLibrary> shown;
    for (const LexiconLibrary& library : libraries) {
        if (q.isEmpty() || contains(library.name, q)) {
            shown.push_back(library);
        }
    }
    return shown;
}

// Absent means no search, an empty list means a search without hits. With the query "med", a
// library "Medizin" is already a row and its entries are skipped, while "Medikament" in a library
// "Technik" becomes a hit.
std::optional<std::vector<Hit>> entryHits(const std::vector<LexiconLibrary>& libraries,
                                          const QString& searchText) {
    const QString q = query(searchText);
    if (q.isEmpty()) {
        return std::nullopt;
    }
    std::set<QUuid> rows;
    for (const LexiconLibrary& library : filteredLibraries(libraries, searchText)) {
        rows.insert(library.id);
    }
    std::vector<Hit> hits;
    for (const LexiconLibrary& library : libraries) {
        if (rows.contains(library.id)) {
            continue;
        }
        for (const LexiconEntry& entry : library.entries) {
            if (entryMatches(entry, q)) {
                hits.push_back(Hit{library, entry});
            }
        }
    }
    return hits;
}

std::vector<LexiconEntry> filteredEntries(const std::vector<LexiconEntry>& entries,
                                          const QString& searchText) {
    // Sorts positions, not entries: moving the entries' optional texts
    // around trips a false "maybe uninitialized" in GCC 12.
    std::vector<std::size_t> order(entries.size());
    // Starts as 0, 1, 2 and so on. Terms "b", "a" sort to the positions 1, 0, and the loop below
    // copies the entries in that order.
    std::iota(order.begin(), order.end(), std::size_t{0});
    const LexiconTermCollator collator;
    std::ranges::stable_sort(
        order, [&](std::size_t a, std::size_t b) { return collator.less(entries[a].term, entries[b].term); });
    const QString q = query(searchText);
    std::vector<LexiconEntry> shown;
    for (const std::size_t index : order) {
        if (q.isEmpty() || entryMatches(entries[index], q)) {
            shown.push_back(entries[index]);
        }
    }
    return shown;
}

QString noHitsText(const QString& searchText) {
    return QStringLiteral("Keine Treffer für „") + searchText + QStringLiteral("“.");
}

} // namespace wf::LexiconSearch
