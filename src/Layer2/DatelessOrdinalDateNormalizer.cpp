#include "Layer2/DatelessOrdinalDateNormalizer.h"

#include "Layer2/NumberNormalizer.h"
#include "Text/Regex.h"
#include "Text/UnicodeText.h"

#include <fmt/format.h>
#include <optional>

namespace wf {

std::u16string DatelessOrdinalDateNormalizer::apply(std::u16string_view text) const {
    static const Regex regex = [] {
        const std::u16string& stems = NumberNormalizer::ordinalStemAlternation();
        return compileRegex(u"\\b(der|am|vom|zum|ab)[ \\t]+(\u201E?)(" + stems + u")[nmsr]?,?[ \\t]+(" +
                                stems + u")[nmsr]?(\u201C?)(\\.(?!\\.))?",
                            RegexOptions::caseInsensitive);
    }();
    return regex.rewriteMatches(
        text, [](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            if (m.rangeCount() < 6 || !m.hasGroup(1) || !m.hasGroup(3) || !m.hasGroup(4)) {
                return std::nullopt;
            }
            const auto& stems = NumberNormalizer::germanOrdinalStemMap();
            const auto day = stems.find(UnicodeText::lower(m.group(source, 3)));
            const auto month = stems.find(UnicodeText::lower(m.group(source, 4)));
            if (day == stems.end() || month == stems.end() || day->second < 1 || day->second > 31 ||
                month->second < 1 || month->second > 12) {
                return std::nullopt;
            }
            const std::u16string open = m.group(source, 2).empty() ? u"" : u"\u201E";
            const std::u16string close = m.group(source, 5).empty() ? u"" : u"\u201C";
            // The date's own dot also ends the sentence ("am 03.04."); after
            // a closing quotation mark the sentence's period stays.
            const std::u16string period = m.hasGroup(6) && !close.empty() ? u"." : u"";
            return std::u16string(m.group(source, 1)) + u" " + open +
                   UnicodeText::fromUtf8(fmt::format("{:02}.{:02}.", day->second, month->second)) + close +
                   period;
        });
}

} // namespace wf
