/*
 * Builds the list of spellings under which one lexicon entry can be matched in text.
 * LexiconRule::from() gathers the lower-cased term, the spaced and joined variants of a hyphenated
 * term and the sounds-like tokens, then drops duplicates and puts the longest first. The two
 * helpers that supply variants and tokens keep no state, so every rule depends on its entry alone.
 */
#include "Layer2/LexiconRule.h"

#include "Text/UnicodeText.h"

#include <algorithm>

namespace wf {
namespace {

bool isLetterOrDigit(std::u16string_view grapheme) {
    return UnicodeText::isLetter(grapheme) || UnicodeText::isNumber(grapheme);
}

} // namespace

std::vector<std::u16string>
LexiconRule::splitSoundsLikeTokens(const std::optional<std::u16string>& soundsLike) {
    std::vector<std::u16string> tokens;
    if (!soundsLike || soundsLike->empty()) {
        return tokens;
    }
    std::set<std::u16string> seen;
    for (auto piece : UnicodeText::split(*soundsLike, u",;|")) {
        auto trimmed = UnicodeText::trimWhitespace(piece);
        if (trimmed.empty()) {
            continue;
        }
        std::u16string token = UnicodeText::lower(trimmed);
        if (seen.insert(token).second) {
            tokens.push_back(std::move(token));
        }
    }
    return tokens;
}

std::vector<std::u16string> LexiconRule::hyphenVariants(std::u16string_view lowercasedTerm) {
    const auto pieces = UnicodeText::split(lowercasedTerm, u"-");
    if (pieces.size() < 2) {
        return {};
    }
    // One bad piece rejects the whole term: "e-" and "a--b" have an empty piece, "(e)-mail" one
    // that starts with a bracket.
    for (auto piece : pieces) {
        if (piece.empty()) {
            return {};
        }
        const auto chars = UnicodeText::graphemes(piece);
        if (!isLetterOrDigit(chars.front()) || !isLetterOrDigit(chars.back())) {
            return {};
        }
    }
    std::u16string spaced;
    std::u16string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            spaced += u' ';
        }
        spaced += pieces[i];
        joined += pieces[i];
    }
    return {spaced, joined};
}

LexiconRule LexiconRule::from(const Source& entry) {
    LexiconRule rule;
    rule.entryID = entry.entryID;
    rule.term = std::u16string(UnicodeText::trimBlanks(entry.term));
    std::vector<std::u16string> aliases;
    if (!rule.term.empty()) {
        const std::u16string lowered = UnicodeText::lower(rule.term);
        aliases.push_back(lowered);
        const auto variants = hyphenVariants(lowered);
        aliases.insert(aliases.end(), variants.begin(), variants.end());
        // Only the variants go in, and only when the term ends in a letter: "covid-19" still gets
        // "covid 19" and "covid19" as aliases, but no inflection after them.
        if (UnicodeText::isLetter(UnicodeText::graphemes(rule.term).back())) {
            rule.inflectableAliases.insert(variants.begin(), variants.end());
        }
    }
    const auto tokens = splitSoundsLikeTokens(entry.soundsLike);
    aliases.insert(aliases.end(), tokens.begin(), tokens.end());
    // A token equal to the term is listed here even though it adds no second alias below.
    rule.soundsLikeTokens.insert(tokens.begin(), tokens.end());

    std::vector<std::u16string> unique;
    std::set<std::u16string> seen;
    // The set takes a copy, so moving the alias out afterwards leaves `seen` intact.
    for (auto& alias : aliases) {
        if (seen.insert(alias).second) {
            unique.push_back(std::move(alias));
        }
    }
    // Longest first; equal lengths keep their order of appearance.
    std::stable_sort(unique.begin(), unique.end(), [](const std::u16string& a, const std::u16string& b) {
        return UnicodeText::graphemeCount(a) > UnicodeText::graphemeCount(b);
    });
    rule.aliases = std::move(unique);
    return rule;
}

} // namespace wf
