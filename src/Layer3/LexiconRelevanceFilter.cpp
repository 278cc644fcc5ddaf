/*
 * Narrows a lexicon to the terms a transcript may contain. The transcript is cut once into
 * lower-cased tokens, each with its sound code and length; every longer, unprotected term is then
 * cut into words, which are prepared the same way and compared with all tokens until one matches.
 * Selected terms are gathered in a set, and a last walk over the lexicon builds the result.
 * Nothing is kept between calls.
 */
#include "Layer3/LexiconRelevanceFilter.h"

#include "Layer2/CologneCode.h"
#include "Text/TextPrimitives.h"
#include "Text/UnicodeText.h"

#include <algorithm>
#include <set>
#include <string>

namespace wf::LexiconRelevanceFilter {
namespace {

std::u16string_view view(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

struct Word {
    std::u16string text{};
    std::u16string code{};
    std::size_t length = 0; // user-perceived characters
};

Word makeWord(std::u16string text) {
    Word word{.text = std::move(text)};
    word.code = CologneCode::of(word.text);
    word.length = UnicodeText::graphemeCount(word.text);
    return word;
}

// Pieces between code points for which `isSeparator` holds, with more than
// one character.
template <typename Separator>
std::vector<std::u16string> splitLongPieces(std::u16string_view text, Separator isSeparator) {
    std::vector<std::u16string> pieces;
    std::size_t start = 0;
    std::size_t i = 0;
    // Neighbouring separators give empty pieces, which the length test drops along with single
    // characters.
    auto flush = [&](std::size_t end) {
        const std::u16string_view piece = text.substr(start, end - start);
        if (UnicodeText::graphemeCount(piece) > 1) {
            pieces.emplace_back(piece);
        }
    };
    while (i < text.size()) {
        // codePointAt reports how many UTF-16 units it read, so a surrogate pair is stepped over
        // whole and never cut in half.
        std::size_t length = 1;
        const char32_t c = UnicodeText::codePointAt(text, i, &length);
        if (isSeparator(c)) {
            flush(i);
            start = i + length;
        }
        i += length;
    }
    flush(text.size());
    return pieces;
}

// The transcript lower-cased, split at white space, punctuation and symbols.
std::vector<Word> tokenize(const QString& rawText) {
    const std::u16string lowered = UnicodeText::lower(UnicodeText::nfc(view(rawText)));
    std::vector<Word> tokens;
    for (std::u16string& piece : splitLongPieces(lowered, [](char32_t c) {
             return UnicodeText::isWhitespace(c) || UnicodeText::isPunctuationOrSymbol(c);
         })) {
        tokens.push_back(makeWord(std::move(piece)));
    }
    return tokens;
}

// The words of a term (case kept), split at white space and - & / \ .
std::vector<std::u16string> candidateWords(const QString& term) {
    // The normalised temporary lives until the call returns and the pieces are copies, so no view
    // outlasts its text.
    return splitLongPieces(UnicodeText::nfc(view(term)), [](char32_t c) {
        return UnicodeText::isWhitespace(c) || c == U'-' || c == U'&' || c == U'/' || c == U'\\' || c == U'.';
    });
}

bool matches(const Word& token, const Word& word) {
    if (token.text == word.text) {
        return true;
    }
    const std::size_t distance = TextPrimitives::levenshtein(token.text, word.text);
    const std::size_t longer = std::max(token.length, word.length);
    // One edit is always allowed, and one more per four characters from eight on: 5 characters
    // allow 1, 8 allow 2, 12 allow 3.
    if (distance <= std::max<std::size_t>(1, longer / 4)) {
        return true;
    }
    // Codes shorter than three are ignored, since many unrelated words share them.
    return token.code.size() >= 3 && token.code == word.code;
}

} // namespace

std::vector<QString> relevantTerms(const QString& rawText, const std::vector<QString>& lexicon,
                                   const std::vector<QString>& protectedTerms) {
    if (rawText.isEmpty()) {
        return lexicon;
    }
    // A transcript of white space alone is not empty but yields no tokens, so only protected and
    // short terms can remain.
    const std::vector<Word> tokens = tokenize(rawText);
    std::set<QString> selected(protectedTerms.begin(), protectedTerms.end());
    for (const QString& term : lexicon) {
        if (selected.contains(term)) {
            continue;
        }
        if (UnicodeText::graphemeCount(view(term)) <= 4) {
            selected.insert(term);
            continue;
        }
        // A term made only of single characters, such as "A.B.C", leaves no words here and is kept
        // only if it is protected.
        const auto words = candidateWords(term);
        const bool hit = std::ranges::any_of(words, [&](const std::u16string& candidate) {
            const Word word = makeWord(UnicodeText::lower(candidate));
            return std::ranges::any_of(tokens, [&](const Word& token) { return matches(token, word); });
        });
        if (hit) {
            selected.insert(term);
        }
    }
    // The set is sorted by text, so the lexicon is walked again to get its own order back.
    std::vector<QString> result;
    for (const QString& term : lexicon) {
        if (selected.contains(term)) {
            result.push_back(term);
        }
    }
    return result;
}

} // namespace wf::LexiconRelevanceFilter
