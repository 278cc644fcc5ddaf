/*
 * Rewrites a known area code with its number, and a known postal code with its town, so that one
 * blank stands between the two. The constructor fills two hash tables from the provider; `apply`
 * runs the phone pass, then the postal pass on its result, and skips a pass whose table is empty.
 * Both passes search once and then edit a copy from right to left, so positions found in the input
 * stay valid for the matches still to come. What the tables do not confirm stays as it is.
 */
#include "Layer2/GeoCodeFormatter.h"

#include "Text/Regex.h"
#include "Text/UnicodeText.h"

#include <unicode/uchar.h>

namespace wf {
namespace {

// May stand between a code and its town. Line breaks are not among them, so a code is not paired
// with a town on the next line.
bool isAddressSeparator(char16_t c) {
    return c == u'\t' || c == u' ' || c == u',' || c == u'-' || c == u'/' || c == u';' || c == u'\u00A0' ||
           c == u'\u00B7';
}

// Half of a surrogate pair is no scalar of its own, so it must not reach the letter test; it ends
// a word instead.
bool isSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// A letter or mark that is a whole code unit.
bool isWordCharacter(char16_t c) {
    return !isSurrogate(c) && UnicodeText::isLetterScalar(c);
}

// Narrower than the address separators: a gap inside a town of several words may hold blanks only,
// no comma or hyphen.
bool isBlank(char16_t c) {
    return c == u' ' || c == u'\u00A0';
}

// The words of a postal code's town, lower-cased: split at space separators and tabs.
std::vector<std::u16string> townWords(std::u16string_view location) {
    std::vector<std::u16string> words;
    std::u16string current;
    for (std::size_t i = 0; i < location.size();) {
        std::size_t length = 0;
        const char32_t c = UnicodeText::codePointAt(location, i, &length);
        // Decoded by code point so that each Unicode space separator splits, not just U+0020:
        // "Frankfurt am Main" gives "frankfurt", "am", "main". A run of spaces adds no empty word.
        if (c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR) {
            if (!current.empty()) {
                words.push_back(UnicodeText::lower(current));
                current.clear();
            }
        } else {
            current.append(location.substr(i, length));
        }
        i += length;
    }
    if (!current.empty()) {
        words.push_back(UnicodeText::lower(current));
    }
    return words;
}

// The town written forward from `start`: its words in order, blanks between them.
std::optional<std::pair<std::size_t, std::size_t>>
readForward(std::size_t start, const std::vector<std::u16string>& expected, std::u16string_view text) {
    std::size_t i = start;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        if (k > 0) {
            while (i < text.size() && isBlank(text[i])) {
                ++i;
            }
        }
        const std::size_t wordStart = i;
        // Takes the whole run of letters before comparing, so "Berliner" does not pass for
        // "berlin". The returned range points into `text`, which lets the caller keep the spelling
        // found there.
        while (i < text.size() && isWordCharacter(text[i])) {
            ++i;
        }
        if (i == wordStart || UnicodeText::lower(text.substr(wordStart, i - wordStart)) != expected[k]) {
            return std::nullopt;
        }
    }
    if (i < text.size() && isWordCharacter(text[i])) {
        return std::nullopt;
    }
    return std::make_pair(start, i);
}

// The town written backward, ending at `end`.
std::optional<std::pair<std::size_t, std::size_t>>
readBackward(std::size_t end, const std::vector<std::u16string>& expected, std::u16string_view text) {
    std::size_t i = end;
    // Tests `k` before lowering it, so the unsigned index ends at 0 without wrapping. Words are
    // compared last to first: for "Frankfurt am Main", "main" is read first.
    for (std::size_t k = expected.size(); k-- > 0;) {
        if (k + 1 < expected.size()) {
            while (i > 0 && isBlank(text[i - 1])) {
                --i;
            }
        }
        const std::size_t wordEnd = i;
        while (i > 0 && isWordCharacter(text[i - 1])) {
            --i;
        }
        if (i == wordEnd || UnicodeText::lower(text.substr(i, wordEnd - i)) != expected[k]) {
            return std::nullopt;
        }
    }
    if (i > 0 && isWordCharacter(text[i - 1])) {
        return std::nullopt;
    }
    return std::make_pair(i, end);
}

// Groups: 1 "(", 2 area code, 3 ")", 4 separators, 5 subscriber number. The look-arounds keep it
// from starting or ending inside a longer run of digits; at least one separator is required.
const Regex& phonePattern() {
    static const Regex regex =
        compileRegex(u"(?<![0-9])(\\()?(0[0-9]{1,5})(\\))?([ \\t\\-/\u00A0]+)([0-9]{3,10})(?![0-9])");
    return regex;
}

// Exactly five digits: a run of six or more gives no match, not its first five.
const Regex& postalCodePattern() {
    static const Regex regex = compileRegex(u"(?<![0-9])[0-9]{5}(?![0-9])");
    return regex;
}

} // namespace

// Without a provider both tables stay empty and `apply` returns its input. Of duplicate keys the
// last one wins. Area codes must be stored with their leading 0, as the pattern captures it.
GeoCodeFormatter::GeoCodeFormatter(std::shared_ptr<const ReferenceDataProvider> provider)
    : provider_(std::move(provider)) {
    if (!provider_) {
        return;
    }
    for (auto& prefix : provider_->phonePrefixes()) {
        prefixes_.insert_or_assign(prefix.prefix, prefix);
    }
    for (auto& code : provider_->postalCodes()) {
        postalCodes_.insert_or_assign(code.plz, code);
    }
}

std::u16string GeoCodeFormatter::apply(std::u16string_view input) const {
    std::u16string text(input);
    if (text.empty()) {
        return text;
    }
    if (!prefixes_.empty()) {
        text = normalisePhoneNumbers(text);
    }
    if (!postalCodes_.empty()) {
        text = normalisePostalCodes(text);
    }
    return text;
}

std::u16string GeoCodeFormatter::normalisePhoneNumbers(std::u16string_view input) const {
    const auto found = phonePattern().matches(input);
    std::u16string text(input);
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        const RegexMatch& m = *it;
        // The whole match and five groups make six ranges.
        if (m.rangeCount() != 6 || !m.hasGroup(2) || !m.hasGroup(5)) {
            continue;
        }
        const std::u16string areaCode(m.group(input, 2));
        if (!prefixes_.contains(areaCode)) {
            continue;
        }
        // In "(0221 123456)" the parentheses enclose the whole number; dropping only the opening
        // one would leave the other behind.
        if (m.hasGroup(1) != m.hasGroup(3)) {
            continue; // unbalanced parentheses
        }
        const std::u16string replacement = areaCode + u" " + std::u16string(m.group(input, 5));
        const auto& whole = m.range(0);
        if (whole.end() > input.size() || m.group(input, 0) == replacement) {
            continue;
        }
        text.replace(static_cast<std::size_t>(whole.location), static_cast<std::size_t>(whole.length),
                     replacement);
    }
    return text;
}

std::u16string GeoCodeFormatter::normalisePostalCodes(std::u16string_view input) const {
    const auto found = postalCodePattern().matches(input);
    std::u16string result(input);
    // Start of the leftmost stretch rewritten so far: positions refer to the
    // input, so a later (further left) stretch must end before it.
    std::size_t limit = input.size();
    // Takes input positions. For "10115, Berlin, 10115" the right-hand code claims 7 to 20 and
    // sets `limit` to 7; the left-hand code then wants 0 to 13 and is refused, which leaves
    // "10115, Berlin 10115". A stretch already in the wanted form does not move `limit`, so its
    // town can still be claimed from the left.
    const auto rewrite = [&](std::size_t from, std::size_t to, const std::u16string& replacement) {
        if (input.substr(from, to - from) == replacement || to > limit) {
            return;
        }
        result.replace(from, to - from, replacement);
        limit = from;
    };

    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        const auto& r = it->range(0);
        const std::size_t start = static_cast<std::size_t>(r.location);
        const std::size_t end = r.end();
        const std::u16string plz(input.substr(start, end - start));
        const auto entry = postalCodes_.find(plz);
        if (entry == postalCodes_.end()) {
            continue;
        }
        const auto words = townWords(entry->second.location);
        // An empty word list would match an empty stretch, and the separators after the code would
        // be rewritten for no town.
        if (words.empty()) {
            continue;
        }
        // Town after the code ("10115, Berlin").
        if (end < input.size()) {
            std::size_t townStart = end;
            while (townStart < input.size() && isAddressSeparator(input[townStart])) {
                ++townStart;
            }
            // A town after the code wins over one before it, even if `rewrite` then declines. No
            // separator is needed: "10115Berlin" becomes "10115 Berlin".
            if (const auto town = readForward(townStart, words, input)) {
                rewrite(start, town->second,
                        plz + u" " + std::u16string(input.substr(town->first, town->second - town->first)));
                continue;
            }
        }
        // Town before the code ("Berlin - 10115").
        if (start > 0) {
            std::size_t townEnd = start;
            while (townEnd > 0 && isAddressSeparator(input[townEnd - 1])) {
                --townEnd;
            }
            if (const auto town = readBackward(townEnd, words, input)) {
                rewrite(town->first, end,
                        std::u16string(input.substr(town->first, town->second - town->first)) + u" " + plz);
            }
        }
    }
    return result;
}

} // namespace wf
