#include "Layer2/DictatedStructureGuard.h"

#include "Text/UnicodeText.h"

#include <algorithm>

namespace wf {

const std::vector<std::u16string>& DictatedStructureGuard::structureStageIDs() {
    static const std::vector<std::u16string> ids{u"voice-commands", u"voice-command-phrases", u"paragraph"};
    return ids;
}

const std::array<std::pair<char16_t, char16_t>, 4>& DictatedStructureGuard::quotePairs() {
    static constexpr std::array<std::pair<char16_t, char16_t>, 4> pairs{{
        {u'\u201E', u'\u201C'},
        {u'"', u'"'},
        {u'\u201C', u'\u201D'},
        {u'\u00BB', u'\u00AB'},
    }};
    return pairs;
}

std::vector<std::u16string> DictatedStructureGuard::captures(const Regex& regex, std::size_t group,
                                                             std::u16string_view text) {
    std::vector<std::u16string> out;
    for (const auto& match : regex.matches(text)) {
        if (match.hasGroup(group) && match.range(group).end() <= text.size()) {
            out.emplace_back(match.group(text, group));
        }
    }
    return out;
}

std::size_t DictatedStructureGuard::count(char16_t character, std::u16string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), character));
}

std::size_t DictatedStructureGuard::lineBreakCount(std::u16string_view text) {
    return count(u'\n', UnicodeText::trimWhitespace(text));
}

bool DictatedStructureGuard::isIntact(std::u16string_view layer2Text, std::u16string_view layer3Output) {
    static const Regex quoteRegex = compileRegex(u"\u201E([^\u201E\u201C]+)\u201C");
    static const Regex bracketRegex = compileRegex(u"\\([^()]+\\)|\\[[^\\[\\]]+\\]|\\{[^{}]+\\}");
    static const Regex slashRegex = compileRegex(u"[\\p{L}\\p{N}]+(?:/[\\p{L}\\p{N}]+)+");

    const std::u16string l2 = UnicodeText::lower(layer2Text);
    const std::u16string l3 = UnicodeText::lower(layer3Output);

    for (const auto& content : captures(quoteRegex, 1, l2)) {
        const bool kept = std::any_of(quotePairs().begin(), quotePairs().end(), [&](const auto& pair) {
            return UnicodeText::contains(l3, std::u16string(1, pair.first) + content + pair.second);
        });
        if (!kept) {
            return false;
        }
    }
    for (const Regex* verbatim : {&bracketRegex, &slashRegex}) {
        for (const auto& group : captures(*verbatim, 0, l2)) {
            if (!UnicodeText::contains(l3, group)) {
                return false;
            }
        }
    }
    const std::size_t quoted = quoteRegex.count(l2);
    std::size_t marks = 0;
    for (char16_t c : l3) {
        marks += std::any_of(quotePairs().begin(), quotePairs().end(),
                             [c](const auto& pair) { return pair.first == c || pair.second == c; })
                     ? 1
                     : 0;
    }
    if (marks < 2 * quoted) {
        return false;
    }
    for (char16_t c : std::u16string_view(u"()[]{}/")) {
        if (count(c, l3) < count(c, l2)) {
            return false;
        }
    }
    const std::size_t breaks = lineBreakCount(l2);
    return breaks == 0 || lineBreakCount(l3) == breaks;
}

} // namespace wf
