/*
 * Finds words in a text that a correction replaced one for one and judges whether each looks
 * misheard. tokenize cuts both texts into words with lower-cased keys, substitutionPairs aligns
 * the two lists by key, and isPlausibleMishearing rates a single pair by sound first, then by
 * spelling. The caller chains the three; no state is kept between calls.
 */
#include "Lexicon/MishearingPairs.h"

#include "Layer2/CologneCode.h"
#include "Lexicon/U16View.h"
#include "Text/TextPrimitives.h"
#include "Text/UnicodeText.h"

#include <algorithm>
#include <unicode/uchar.h>

namespace wf::LexiconAliasMiner {
namespace {

// Marks count too, so a combining accent at the end of a word is not trimmed off.
bool isAlphanumeric(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Closes the pending runs: exactly one word on each side is a substitution.
void closeRuns(std::vector<const Tok*>& oldRun, std::vector<const Tok*>& newRun,
               std::vector<SubstitutionPair>& out) {
    if (oldRun.size() == 1 && newRun.size() == 1) {
        out.push_back({*oldRun.front(), *newRun.front()});
    }
    // Cleared even when no pair came out, so words of one differing stretch never pair with words
    // of the next.
    oldRun.clear();
    newRun.clear();
}

} // namespace

std::vector<Tok> tokenize(const QString& text) {
    std::vector<Tok> tokens;
    for (const std::u16string_view piece : UnicodeText::splitWhitespace(u16view(text))) {
        const std::u16string_view surface =
            UnicodeText::trim(piece, [](char32_t c) { return !isAlphanumeric(c); });
        if (surface.empty()) {
            continue;
        }
        tokens.push_back({QString::fromStdU16String(UnicodeText::lower(surface)),
                          QString::fromStdU16String(std::u16string(surface))});
    }
    return tokens;
}

std::vector<SubstitutionPair> substitutionPairs(const std::vector<Tok>& old,
                                                const std::vector<Tok>& corrected) {
    const std::size_t n = old.size();
    const std::size_t m = corrected.size();
    if (n == 0 || m == 0) {
        return {};
    }
    // table[i][j]: the longest common subsequence of old[i…] and corrected[j…].
    const std::size_t width = m + 1;
    // The extra last row and column stay 0, so the fill and the walk can read i + 1 and j + 1
    // without a bounds check.
    std::vector<int> table((n + 1) * width, 0);
    const auto at = [&](std::size_t i, std::size_t j) -> int& { return table[i * width + j]; };
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            at(i, j) =
                old[i].key == corrected[j].key ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }

    std::vector<SubstitutionPair> pairs;
    std::vector<const Tok*> oldRun;
    std::vector<const Tok*> newRun;
    std::size_t i = 0;
    std::size_t j = 0;
    // Old "a b c" against "a x c": a matches, b and x tie at 1 so b goes to oldRun, x follows to
    // newRun, and the match on c closes the runs as (b, x).
    while (i < n) {
        if (j == m) {
            for (; i < n; ++i) {
                oldRun.push_back(&old[i]);
            }
            break;
        }
        if (old[i].key == corrected[j].key) {
            closeRuns(oldRun, newRun, pairs);
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            oldRun.push_back(&old[i]);
            ++i;
        } else {
            newRun.push_back(&corrected[j]);
            ++j;
        }
    }
    for (; j < m; ++j) {
        newRun.push_back(&corrected[j]);
    }
    // A differing stretch at the end has no later match to close it.
    closeRuns(oldRun, newRun, pairs);
    return pairs;
}

bool isPlausibleMishearing(const Tok& heard, const Tok& corrected) {
    const std::u16string heardCode = CologneCode::of(u16view(heard.key));
    const std::u16string correctedCode = CologneCode::of(u16view(corrected.key));
    if (heardCode.size() >= 3 && correctedCode.size() >= 3 &&
        (heardCode == correctedCode || TextPrimitives::levenshtein(heardCode, correctedCode) <= 1)) {
        return true;
    }
    // Reached when a code is shorter than 3 digits or the codes are too far apart; spelling then
    // decides.
    const std::size_t longer = std::max(UnicodeText::graphemeCount(u16view(heard.key)),
                                        UnicodeText::graphemeCount(u16view(corrected.key)));
    const std::size_t distance = TextPrimitives::levenshtein(u16view(heard.key), u16view(corrected.key));
    // A longer key of 9 characters allows 3 edits, one of 4 allows 1, and one of 2 gives 0, which
    // is raised to 1.
    return distance <= std::max<std::size_t>(1, longer / 3);
}

} // namespace wf::LexiconAliasMiner
