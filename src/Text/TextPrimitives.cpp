/*
 * Provides word splitting, edit distance, a Cyrillic test and tables of German number words. The
 * text functions keep no state, while the tables are function-local statics filled on first use,
 * with `numberWords` collecting its words from the other three.
 */
#include "Text/TextPrimitives.h"

#include "Text/UnicodeText.h"

#include <algorithm>
#include <numeric>

namespace wf {

std::vector<std::u16string> TextPrimitives::wordTokens(std::u16string_view text) {
    const std::u16string lowered = UnicodeText::lower(text);
    std::vector<std::u16string> tokens;
    for (auto piece : UnicodeText::splitWhitespace(lowered)) {
        auto trimmed =
            UnicodeText::trim(piece, [](char32_t c) { return UnicodeText::isPunctuationOrSymbol(c); });
        // Trimming can leave nothing, as with the lone hyphen in "a - b", which gives just "a" and
        // "b".
        if (!trimmed.empty()) {
            tokens.emplace_back(trimmed);
        }
    }
    return tokens;
}

std::size_t TextPrimitives::levenshtein(std::u16string_view a, std::u16string_view b) {
    const auto left = UnicodeText::graphemes(a);
    const auto right = UnicodeText::graphemes(b);
    if (left.empty()) {
        return right.size();
    }
    if (right.empty()) {
        return left.size();
    }
    std::vector<std::size_t> previous(right.size() + 1);
    std::vector<std::size_t> current(right.size() + 1);
    // Row zero: building the first j characters from nothing takes j insertions.
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    for (std::size_t i = 1; i <= left.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= right.size(); ++j) {
            const std::size_t cost = left[i - 1] == right[j - 1] ? 0 : 1;
            // The three candidates are deletion, insertion, and substitution or a free match. For
            // "ab" against "b" the rows are 0 1, then 1 1, then 2 1, so the distance is 1.
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
        }
        // Two rows suffice because a cell needs only its own row and the one above. After the swap
        // the finished row is `previous`, which is why the result is read from there.
        std::swap(previous, current);
    }
    return previous[right.size()];
}

bool TextPrimitives::containsCyrillic(std::u16string_view text) {
    // Every scalar of the block is a single code unit.
    return std::any_of(text.begin(), text.end(), [](char16_t c) { return UnicodeText::isCyrillic(c); });
}

const std::map<std::u16string, int>& TextPrimitives::unitWords() {
    // Keys are lower case and looked up exactly, which fits the tokens from `wordTokens`; "Zwei"
    // would not be found.
    static const std::map<std::u16string, int> table{
        {u"null", 0}, {u"ein", 1},   {u"eins", 1},   {u"zwei", 2}, {u"drei", 3}, {u"vier", 4},
        {u"fünf", 5}, {u"sechs", 6}, {u"sieben", 7}, {u"acht", 8}, {u"neun", 9},
    };
    return table;
}

const std::map<std::u16string, int>& TextPrimitives::teenWords() {
    static const std::map<std::u16string, int> table{
        {u"zehn", 10},     {u"elf", 11},      {u"zwölf", 12},    {u"dreizehn", 13}, {u"vierzehn", 14},
        {u"fünfzehn", 15}, {u"sechzehn", 16}, {u"siebzehn", 17}, {u"achtzehn", 18}, {u"neunzehn", 19},
    };
    return table;
}

const std::map<std::u16string, int>& TextPrimitives::tensWords() {
    static const std::map<std::u16string, int> table{
        {u"zwanzig", 20}, {u"dreißig", 30}, {u"vierzig", 40}, {u"fünfzig", 50},
        {u"sechzig", 60}, {u"siebzig", 70}, {u"achtzig", 80}, {u"neunzig", 90},
    };
    return table;
}

const std::set<std::u16string>& TextPrimitives::numberWords() {
    // Holds the 29 single words of the tables; a compound such as "einundzwanzig" is not among
    // them.
    static const std::set<std::u16string> words = [] {
        std::set<std::u16string> all;
        for (const auto* table : {&unitWords(), &teenWords(), &tensWords()}) {
            for (const auto& [word, value] : *table) {
                all.insert(word);
            }
        }
        return all;
    }();
    return words;
}

} // namespace wf
