/*
 * Splits a QString into grapheme clusters with ICU, classifies the character at a given position,
 * and finds case-insensitive matches as UTF-16 ranges of the original text. The search builds on
 * the splitting: the text is cut into clusters, each cluster is folded on its own, and a table of
 * folded start offsets carries hits in the folded text back to the original. Nothing is kept
 * between calls, and each split creates its own break iterator.
 */
#include "Text/CharacterRanges.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace wf {
namespace {

// `index` must lie inside the text. A surrogate without its partner comes back as its own code
// unit value, so the property tests still get a number to look up.
char32_t scalarAt(const QString& text, qsizetype index) {
    const QChar c = text.at(index);
    if (c.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
        return QChar::surrogateToUcs4(c, text.at(index + 1));
    }
    return c.unicode();
}

// Full Unicode case folding ("ß" folds to "ss"), locale-independent.
QString folded(const QString& text) {
    icu::UnicodeString ustr(reinterpret_cast<const char16_t*>(text.utf16()),
                            static_cast<int32_t>(text.size()));
    // Folding can change the length, which is why offsets in the result do not fit the input and
    // the search below keeps a table.
    ustr.foldCase(U_FOLD_CASE_DEFAULT);
    return QString(reinterpret_cast<const QChar*>(ustr.getBuffer()), ustr.length());
}

} // namespace

std::vector<CharacterRanges::Cluster> CharacterRanges::clusters(const QString& text) {
    std::vector<Cluster> result;
    if (text.isEmpty()) {
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without ICU's break data fall back to code points.
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype step = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
            result.push_back({i, i + step});
            i += step;
        }
        return result;
    }
    // This string only aliases the QString's buffer, so `text` has to stay unchanged while the
    // iterator runs.
    const icu::UnicodeString ustr(false, reinterpret_cast<const char16_t*>(text.utf16()),
                                  static_cast<int32_t>(text.size()));
    it->setText(ustr);
    int32_t start = it->first();
    // Each boundary closes one cluster and opens the next, so the ranges are in order, without
    // gaps, and cover the whole text.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
        result.push_back({start, end});
        start = end;
    }
    return result;
}

bool CharacterRanges::startsWithWhiteSpace(const QString& text, qsizetype start) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalarAt(text, start)), UCHAR_WHITE_SPACE) != 0;
}

bool CharacterRanges::startsWithLetterOrNumber(const QString& text, qsizetype start) {
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(scalarAt(text, start)));
    return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

QString CharacterRanges::lowercased(const QString& text) {
    return text.toLower();
}

std::vector<CharacterRanges::Cluster> CharacterRanges::caseInsensitiveMatches(const QString& text,
                                                                              const QString& needle) {
    std::vector<Cluster> matches;
    if (text.isEmpty() || needle.isEmpty()) {
        return matches;
    }
    // Fold character by character and remember where each character starts in
    // both forms, so a match in the folded text maps back to the original.
    const std::vector<Cluster> parts = clusters(text);
    QString foldedText;
    // For "Maße" the folded text is "masse" and the starts are 0, 1, 2, 4, 5. The needle "SS" hits
    // 2 to 4, which maps to [2, 3), the "ß". The needle "s" hits at 2 but would end at 3, which is
    // no start, so it is rejected.
    std::vector<qsizetype> foldedStart; // per cluster
    foldedStart.reserve(parts.size() + 1);
    for (const Cluster& part : parts) {
        foldedStart.push_back(foldedText.size());
        foldedText += folded(text.mid(part.start, part.end - part.start));
    }
    // The extra last entry lets a match that ends with the text map to index `parts.size()`, which
    // is read as `text.size()` below.
    foldedStart.push_back(foldedText.size());
    const QString foldedNeedle = folded(needle);
    // An empty needle would hit everywhere with length zero, and `from` would never advance.
    if (foldedNeedle.isEmpty()) {
        return matches;
    }

    auto clusterAt = [&](qsizetype foldedPos) -> std::optional<std::size_t> {
        // Binary search works because the starts were appended in ascending order.
        const auto it = std::lower_bound(foldedStart.begin(), foldedStart.end(), foldedPos);
        if (it == foldedStart.end() || *it != foldedPos) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(it - foldedStart.begin());
    };

    qsizetype from = 0;
    while (from <= foldedText.size()) {
        const qsizetype hit = foldedText.indexOf(foldedNeedle, from, Qt::CaseSensitive);
        if (hit < 0) {
            break;
        }
        const auto first = clusterAt(hit);
        const auto last = clusterAt(hit + foldedNeedle.size());
        if (first && last) {
            const qsizetype start = *first < parts.size() ? parts[*first].start : text.size();
            const qsizetype end = *last < parts.size() ? parts[*last].start : text.size();
            matches.push_back({start, end});
            // Resuming behind the hit keeps matches from overlapping: "aa" in "aaa" gives one
            // match, [0, 2).
            from = hit + foldedNeedle.size();
        } else {
            // Not on character boundaries (half of a folded character): move on.
            from = hit + 1;
        }
    }
    return matches;
}

} // namespace wf
