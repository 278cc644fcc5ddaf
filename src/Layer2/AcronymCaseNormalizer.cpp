#include "Layer2/AcronymCaseNormalizer.h"

#include "Text/Regex.h"
#include "Text/UnicodeText.h"

#include <algorithm>

namespace wf {

const std::map<std::u16string, std::u16string>& AcronymCaseNormalizer::acronymCanonicalForms() {
    static const std::map<std::u16string, std::u16string> table{
        {u"Gui", u"GUI"}, {u"Ki", u"KI"},   {u"Rtt", u"RTT"},
        {u"Adr", u"ADR"}, {u"Llm", u"LLM"}, {u"Api", u"API"},
    };
    return table;
}

AcronymCaseNormalizer::AcronymCaseNormalizer(const std::vector<LexiconRule>& rules) {
    for (const auto& rule : rules) {
        const auto term = UnicodeText::trim(rule.term, [](char32_t c) {
            return UnicodeText::isWhitespace(c) && c != u'\n' && c != u'\r' && c != 0x85 && c != 0x2028 &&
                   c != 0x2029 && c != 0x0B && c != 0x0C;
        });
        if (!term.empty()) {
            lexiconBypass_.insert(UnicodeText::lower(term));
        }
        for (const auto& alias : rule.aliases) {
            if (!alias.empty()) {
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
            if (lexiconBypass_.contains(UnicodeText::lower(acronym)) ||
                lexiconBypass_.contains(UnicodeText::lower(m.group(source, 0)))) {
                return std::nullopt;
            }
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
