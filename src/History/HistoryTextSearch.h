#pragma once

#include "History/HistoryEntry.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUuid>
#include <array>
#include <cstddef>
#include <functional>
#include <vector>

namespace wf {

class HistoryCrypto;

// How the history list's search matches a record's texts: wherever the texts
// are read, in memory or where they are stored, the same rules decide.
namespace HistoryComputations {

// The search's comparison form of a text: canonical composition, then full
// case folding.
QString searchKey(const QString& text);

// The ids of the records whose texts contain a search.
using TextMatches = QSet<QUuid>;

// The sealed texts a search looks into, in the order it tries them:
// `processedText`, `rawText`, `subprocessedText`, `userCorrection`,
// `correctionComment`, `ratingComment`, then the comparison variants (one
// sealed JSON list). An absent one is null.
struct SearchedTexts {
    static constexpr std::size_t count = 7;
    std::array<QByteArray, count> sealed;

    static SearchedTexts of(const HistoryEntryFields& fields);
    // Their stored columns, in that order.
    static const std::vector<QString>& columnNames();
};

// Whether one of the texts contains `key` (a `queryKey`); `sealedAt(i)` gives
// the i-th text of `SearchedTexts`' order, still sealed, and is asked only
// while the ones before it did not match, each opened only then.
bool textsContain(const HistoryCrypto& crypto, const std::function<QByteArray(std::size_t)>& sealedAt,
                  const QString& key);
bool textsContain(const HistoryCrypto& crypto, const SearchedTexts& texts, const QString& key);

// The search's key of what the user typed: trimmed once, then `searchKey`;
// empty when only blanks were typed (every record passes).
QString queryKey(const QString& query);

} // namespace HistoryComputations

} // namespace wf
