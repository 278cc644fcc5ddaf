/*
 * Repairs letter case by three independent regex rewrites: known acronyms with only a leading
 * capital, URI scheme names, and the first letter after a blank line. Each uses a pattern built
 * once, on first use, and a callback that returns the replacement, or nothing to leave the match
 * alone. The acronym rewrite works by vetoes: lexicon entries gathered at construction, then
 * quoting and hyphenation, then, for a key that is also a German abbreviation, the words around
 * it.
 */
#include "Layer2/AcronymCaseNormalizer.h"

#include "Text/Regex.h"
#include "Text/UnicodeText.h"

#include <algorithm>

namespace wf {
namespace {

// Keys that are also ordinary German abbreviations ("Adr" for "Adresse", as in
// "netmask Adr" or "Adr/Prefixlänge"): written in capitals only where the
// context shows the acronym.
bool isAlsoGermanAbbreviation(std::u16string_view key) {
    return key == u"Adr";
}

// A surrogate half is no scalar on its own, so it is ruled out before the letter test; a letter
// outside the BMP therefore ends a word.
bool isWordUnit(char16_t c) {
    return (c < 0xD800 || c > 0xDFFF) && (UnicodeText::isLetterScalar(c) || (c >= u'0' && c <= u'9'));
}

// The word before `at` (blanks skipped) and the word after `at`, as written.
std::u16string_view wordBefore(std::u16string_view text, std::size_t at) {
    // The result is empty when something other than a blank or word unit comes next: for "Adr" in
    // "RID/Adr" the slash stops the scan at once, and the caller has to step over it.
    std::size_t end = at;
    while (end > 0 && text[end - 1] == u' ') {
        --end;
    }
    std::size_t start = end;
    while (start > 0 && isWordUnit(text[start - 1])) {
        --start;
    }
    return text.substr(start, end - start);
}

std::u16string_view wordAfter(std::u16string_view text, std::size_t at) {
    std::size_t start = at;
    while (start < text.size() && text[start] == u' ') {
        ++start;
    }
    std::size_t end = start;
    while (end < text.size() && isWordUnit(text[end])) {
        ++end;
    }
    return text.substr(start, end - start);
}

// Opening and closing marks share one set, so »Ki« and «Ki» both count; the two sides need not
// form a pair.
bool isQuote(char16_t c) {
    return std::u16string_view(u"\u201E\u201C\u201D\"\u00BB\u00AB\u201A\u2018\u2019'\u203A\u2039").find(c) !=
           std::u16string_view::npos;
}

bool isJoiner(std::u16string_view word) {
    return word == u"und" || word == u"oder" || word == u"bzw";
}

// Two or more capitals and nothing in lower case: "RID", "IMDG".
bool isWrittenAcronym(std::u16string_view word) {
    std::size_t capitals = 0;
    for (char16_t c : word) {
        // A unit that lowercasing changes is a capital. Digits are neutral, and anything else
        // rejects the word: "RID" passes, "RIDs" fails on its "s", and an empty word fails for
        // lack of capitals.
        if (UnicodeText::lower(std::u16string_view(&c, 1)) != std::u16string_view(&c, 1)) {
            ++capitals;
        } else if (!(c >= u'0' && c <= u'9')) {
            return false;
        }
    }
    return capitals >= 2;
}

// A neighbour written as an acronym, directly or behind "und", "oder", a
// comma or a slash ("ADR und RID", "RID/Adr"), or a determiner the feminine
// "Adresse" never takes ("das Adr", "nach dem Adr"), or a plural "s".
bool contextShowsAcronym(std::u16string_view text, std::size_t start, std::size_t end, bool plural) {
    if (plural) {
        return true;
    }
    static constexpr std::u16string_view neuterDeterminers[] = {
        u"das", u"des", u"dem", u"im", u"vom", u"zum", u"beim", u"dieses", u"diesem", u"gemäß",
    };
    const auto before = wordBefore(text, start);
    // Lowercased so that a determiner opening a sentence ("Das Adr") counts too.
    const std::u16string loweredBefore = UnicodeText::lower(before);
    if (std::ranges::find(neuterDeterminers, std::u16string_view(loweredBefore)) !=
        std::end(neuterDeterminers)) {
        return true;
    }
    std::size_t beforeEnd = start;
    while (beforeEnd > 0 && text[beforeEnd - 1] == u' ') {
        --beforeEnd;
    }
    auto neighbourBefore = before;
    // In "RID/Adr" the key starts at 4 and the slash is at 3, so the search resumes at 3 and finds
    // "RID". In "RID und Adr" `beforeEnd` is 7; less the three letters of "und" it resumes at 4
    // and again finds "RID".
    if (before.empty() && beforeEnd > 0 && (text[beforeEnd - 1] == u'/' || text[beforeEnd - 1] == u',')) {
        neighbourBefore = wordBefore(text, beforeEnd - 1);
    } else if (isJoiner(before)) {
        neighbourBefore = wordBefore(text, beforeEnd - before.size());
    }
    auto neighbourAfter = wordAfter(text, end);
    // Mirrors the search to the left: `next` is where the following word or separator begins, so
    // adding the joiner's length lands just behind it.
    std::size_t next = end;
    while (next < text.size() && text[next] == u' ') {
        ++next;
    }
    if (neighbourAfter.empty() && next < text.size() && (text[next] == u'/' || text[next] == u',')) {
        neighbourAfter = wordAfter(text, next + 1);
    } else if (isJoiner(neighbourAfter)) {
        neighbourAfter = wordAfter(text, next + neighbourAfter.size());
    }
    return isWrittenAcronym(neighbourBefore) || isWrittenAcronym(neighbourAfter);
}

} // namespace

// Keys are matched exactly as spelled and go into the pattern of `apply` unescaped, so a new key
// must hold no regex metacharacters.
const std::map<std::u16string, std::u16string>& AcronymCaseNormalizer::acronymCanonicalForms() {
    static const std::map<std::u16string, std::u16string> table{
        {u"Gui", u"GUI"}, {u"Ki", u"KI"},   {u"Rtt", u"RTT"},
        {u"Adr", u"ADR"}, {u"Llm", u"LLM"}, {u"Api", u"API"},
    };
    return table;
}

AcronymCaseNormalizer::AcronymCaseNormalizer(const std::vector<LexiconRule>& rules) {
    for (const auto& rule : rules) {
        // Line breaks are not trimmed, only other whitespace. A term " API " is stored as "api"
        // and then keeps "Api" as written.
        const auto term = UnicodeText::trim(rule.term, [](char32_t c) {
            return UnicodeText::isWhitespace(c) && c != u'\n' && c != u'\r' && c != 0x85 && c != 0x2028 &&
                   c != 0x2029 && c != 0x0B && c != 0x0C;
        });
        if (!term.empty()) {
            lexiconBypass_.insert(UnicodeText::lower(term));
        }
        for (const auto& alias : rule.aliases) {
            if (!alias.empty()) {
                // Stored as given, while `apply` looks up lowercased text: an alias takes effect
                // only if it is in lower case already.
                lexiconBypass_.insert(alias);
            }
        }
    }
}

std::u16string AcronymCaseNormalizer::apply(std::u16string_view text) const {
    static const Regex regex = [] {
        std::vector<std::u16string> keys;
        for (const auto& [key, value] : acronymCanonicalForms()) {
            keys.push_back(key);
        }
        // Alternation takes the first key that fits. Were "Kis" a key beside "Ki", the shorter one
        // tried first would claim "Kis" as its plural.
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.size() > b.size(); });
        return compileRegex(u"\\b(" + UnicodeText::join(keys, u"|") + u")(s?)\\b");
    }();
    return regex.rewriteMatches(
        text, [&](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            if (m.rangeCount() != 3) {
                return std::nullopt;
            }
            const auto acronym = m.group(source, 1);
            const auto found = acronymCanonicalForms().find(std::u16string(acronym));
            if (found == acronymCanonicalForms().end()) {
                return std::nullopt;
            }
            // Both forms are looked up, so for "Apis" an entry "api" or "apis" is enough to block
            // the change.
            if (lexiconBypass_.contains(UnicodeText::lower(acronym)) ||
                lexiconBypass_.contains(UnicodeText::lower(m.group(source, 0)))) {
                return std::nullopt;
            }
            // A word the text quotes as itself ("»Ki« beginnt mit …"), or
            // the start of a hyphenated name ("Kis-Szabo"), stays.
            const auto start = static_cast<std::size_t>(m.range(0).location);
            const auto end = m.range(0).end();
            // The hyphen blocks only behind an "s": "Kis-Szabo" stays, while "Ki-Modell" still
            // becomes "KI-Modell".
            if ((start > 0 && end < source.size() && isQuote(source[start - 1]) && isQuote(source[end])) ||
                (!m.group(source, 2).empty() && end < source.size() && source[end] == u'-')) {
                return std::nullopt;
            }
            if (isAlsoGermanAbbreviation(acronym) &&
                !contextShowsAcronym(source, static_cast<std::size_t>(m.range(0).location), m.range(0).end(),
                                     !m.group(source, 2).empty())) {
                return std::nullopt;
            }
            // The plural "s" is put back in lower case: "Apis" becomes "APIs".
            return found->second + std::u16string(m.group(source, 2));
        });
}

std::u16string URISchemeNormalizer::apply(std::u16string_view text) const {
    static const Regex regex = compileRegex(u"\\b(HTTPS|HTTP|Https|Http)://");
    return regex.rewriteMatches(
        text, [](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            return UnicodeText::lower(m.group(source, 1)) + u"://";
        });
}

std::u16string SentenceCaseAfterBreak::apply(std::u16string_view text) const {
    // The letter must follow the whitespace directly, so "\n\nhallo" becomes "\n\nHallo", while a
    // single line break or a list dash before the word leaves it alone. The breaks are captured in
    // order to be put back unchanged.
    static const Regex regex = compileRegex(u"(\\n{2,}\\s*)([a-zäöüß])");
    return regex.rewriteMatches(
        text, [](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            if (m.rangeCount() != 3) {
                return std::nullopt;
            }
            return std::u16string(m.group(source, 1)) + UnicodeText::upper(m.group(source, 2));
        });
}

} // namespace wf
