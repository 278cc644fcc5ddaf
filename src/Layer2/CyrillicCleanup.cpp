#include "Layer2/CyrillicCleanup.h"

#include "Layer2/Layer2Log.h"
#include "Text/Regex.h"
#include "Text/TextPrimitives.h"
#include "Text/UnicodeText.h"

#include <fmt/format.h>

namespace wf {

CyrillicCleanup::CyrillicCleanup(std::u16string_view expectedLanguage)
    : expectedLanguage_(UnicodeText::lower(expectedLanguage)) {}

std::u16string CyrillicCleanup::apply(std::u16string_view text) const {
    if (expectedLanguage_ != u"de" || !TextPrimitives::containsCyrillic(text)) {
        return std::u16string(text);
    }
    std::vector<std::u16string> kept;
    for (auto piece : UnicodeText::splitEachWhitespace(text)) {
        if (!TextPrimitives::containsCyrillic(piece)) {
            kept.emplace_back(piece);
        }
    }
    std::u16string joined = UnicodeText::join(kept, u" ");
    static const Regex blanksBeforeComma = compileRegex(u"[ \\t]+,");
    static const Regex doubledComma = compileRegex(u",[ \\t]*,");
    static const Regex blankRuns = compileRegex(u"[ \\t]+");
    joined = blanksBeforeComma.replaceAll(joined, u",");
    joined = doubledComma.replaceAll(joined, u",");
    joined = blankRuns.replaceAll(joined, u" ");
    const auto trimmed =
        UnicodeText::trim(joined, [](char32_t c) { return c == u',' || UnicodeText::isWhitespace(c); });
    Layer2Log::write(fmt::format("hallucination=cyrillic-drop kept_tokens={}", kept.size()));
    return std::u16string(trimmed);
}

} // namespace wf
