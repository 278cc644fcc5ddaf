/*
 * Decides by word count and small German word lists whether a dictation keeps, loses or gains its
 * closing mark. The suppressor checks from the outside in: the mark itself, the word count,
 * whether the dot is part of the last word, then numbers and verbs. The punctuator does not repeat
 * those checks; it appends a period and runs the suppressor on the result, so a period it adds is
 * one the suppressor keeps. The only shared state is constant word sets, built on first use.
 */
#include "Layer2/TrailingPunctuationSuppressor.h"

#include "Text/UnicodeText.h"

#include <algorithm>
#include <optional>
#include <set>

namespace wf {
namespace {

bool containsNumber(std::u16string_view word) {
    const auto chars = UnicodeText::graphemes(word);
    return std::any_of(chars.begin(), chars.end(), [](auto c) { return UnicodeText::isNumber(c); });
}

// The first word, lower-cased, with punctuation, symbols and white space
// trimmed from both ends; none when every piece is empty.
std::optional<std::u16string> firstWordLowercased(std::u16string_view text) {
    for (auto piece : UnicodeText::splitWhitespace(text)) {
        auto trimmed = UnicodeText::trim(piece, [](char32_t c) {
            return UnicodeText::isPunctuationOrSymbol(c) || UnicodeText::isWhitespace(c);
        });
        // A piece made only of marks, such as a leading dash, trims to nothing and the search
        // moves on to the next one.
        if (!trimmed.empty()) {
            return UnicodeText::lower(trimmed);
        }
    }
    return std::nullopt;
}

// The final dot belongs to the last word: an abbreviation ("usw.", "Abs.",
// "z.B.") or a day and month written with two digits each ("03.05.").
bool dotBelongsToWord(std::u16string_view word) {
    static const std::set<std::u16string> abbreviations{
        u"abs", u"bspw", u"bzw", u"ca",  u"dr",  u"etc", u"evtl", u"ggf",  u"inkl",
        u"nr",  u"prof", u"sog", u"str", u"tel", u"usw", u"vgl",  u"zzgl",
    };
    // Written with a dot inside ("z.B."), never as a word.
    static const std::set<std::u16string> dottedAbbreviations{u"zb", u"ua", u"dh", u"uu"};
    // The caller has already cut the final dot, so "z.B." arrives as "z.B" and becomes "zb" here.
    // `dotted` has to be read before the dots are erased, or a plain "zb" would match as well.
    std::u16string letters = UnicodeText::lower(word);
    const bool dotted = letters.find(u'.') != std::u16string::npos;
    std::erase(letters, u'.');
    if (abbreviations.contains(letters) || (dotted && dottedAbbreviations.contains(letters))) {
        return true;
    }
    const bool date = word.size() == 5 && word[2] == u'.' &&
                      std::all_of(word.begin(), word.end(),
                                  [](char16_t c) { return c == u'.' || (c >= u'0' && c <= u'9'); });
    if (!date) {
        return false;
    }
    // "03.05" gives day 3 and month 5, so its dot stays; "45.10" gives day 45 and counts as an
    // ordinary number.
    const int day = (word[0] - u'0') * 10 + (word[1] - u'0');
    const int month = (word[3] - u'0') * 10 + (word[4] - u'0');
    return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

} // namespace

// Entries are lower case, so callers must lower-case a word before looking it up.
const std::set<std::u16string>& TrailingPunctuationSuppressor::sentenceVerbs() {
    static const std::set<std::u16string> verbs{
        u"ist",     u"sind",   u"war",    u"waren",  u"bin",     u"bist",  u"seid",   u"hat",
        u"haben",   u"hatte",  u"hatten", u"habe",   u"hast",    u"habt",  u"wird",   u"werden",
        u"wurde",   u"wurden", u"werde",  u"wirst",  u"werdet",  u"kann",  u"können", u"konnte",
        u"konnten", u"soll",   u"sollen", u"sollte", u"sollten", u"will",  u"wollen", u"wollte",
        u"wollten", u"muss",   u"müssen", u"musste", u"mussten", u"geht",  u"gehen",  u"ging",
        u"gingen",  u"kommt",  u"kommen", u"kam",    u"kamen",   u"sehen", u"sieht",  u"sah",
        u"sahen",   u"sein",   u"seine",  u"seinem", u"seinen",  u"gibt",  u"gab",
    };
    return verbs;
}

std::u16string TrailingPunctuationSuppressor::apply(std::u16string_view text) const {
    if (text.empty() || (text.back() != u'.' && text.back() != u'!')) {
        return std::u16string(text);
    }
    const auto body = text.substr(0, text.size() - 1);
    const auto words = UnicodeText::splitWhitespace(body);
    // The empty test comes first because `words.back()` needs a word; a lone "." is returned as it
    // is. The abbreviation and date test applies to a dot only, so "usw!" still loses its mark.
    if (words.empty() || words.size() > 3 || (text.back() == u'.' && dotBelongsToWord(words.back()))) {
        return std::u16string(text);
    }
    if (words.size() == 1) {
        // A single word wholly in parentheses, "(Danke).", keeps its mark.
        const auto word = words.front();
        return word.starts_with(u'(') && word.ends_with(u')') ? std::u16string(text) : std::u16string(body);
    }
    // This runs before the three-word exit, so "Termin um 15." becomes "Termin um 15", while three
    // words without a number at the end stay untouched.
    if (containsNumber(words.back())) {
        return std::u16string(body);
    }
    if (words.size() == 3) {
        return std::u16string(text);
    }
    // Either position counts: "Er kommt." and "Kommt er." keep the dot, "Vielen Dank." loses it.
    const bool verb = sentenceVerbs().contains(UnicodeText::lower(words[1])) ||
                      sentenceVerbs().contains(UnicodeText::lower(words[0]));
    return verb ? std::u16string(text) : std::u16string(body);
}

const std::set<std::u16string>& SentenceEndPunctuator::questionWords() {
    static const std::set<std::u16string> words{
        u"wann",    u"wo",      u"wohin",   u"woher",   u"wozu",      u"wofür",     u"womit",
        u"wodurch", u"wovon",   u"worüber", u"wer",     u"wen",       u"wem",       u"wessen",
        u"was",     u"wie",     u"warum",   u"wieso",   u"weshalb",   u"weswegen",  u"welche",
        u"welcher", u"welches", u"welchem", u"welchen", u"inwiefern", u"inwieweit",
    };
    return words;
}

std::u16string SentenceEndPunctuator::apply(std::u16string_view text, TargetFieldKind field) {
    // `unknown` is handled like `multiLine`. The empty test also protects `back()` below.
    if (field == TargetFieldKind::singleLine || text.empty()) {
        return std::u16string(text);
    }
    const auto last = UnicodeText::graphemes(text).back();
    // Trailing white space, a closing bracket or a quote mark also ends the work here, not just a
    // sentence mark.
    if (!UnicodeText::isLetter(last) && !UnicodeText::isNumber(last)) {
        return std::u16string(text);
    }
    if (auto first = firstWordLowercased(text); first && questionWords().contains(*first)) {
        return std::u16string(text);
    }
    std::u16string candidate = std::u16string(text) + u".";
    // "Vielen Dank." would come back without its dot, so the text stays as it was; "usw." comes
    // back unchanged and is returned with the period.
    if (TrailingPunctuationSuppressor().apply(candidate) == candidate) {
        return candidate;
    }
    return std::u16string(text);
}

} // namespace wf
