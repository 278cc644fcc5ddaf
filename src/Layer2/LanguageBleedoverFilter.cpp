/*
 * Decides for the whole dictation at once: the text is returned unchanged or replaced by an empty
 * string. Cheap reasons to keep it come first, namely another expected language, a German letter
 * or too few tokens, and only then is the share of stop words measured.
 */
#include "Layer2/LanguageBleedoverFilter.h"

#include "Layer2/Layer2Log.h"
#include "Text/TextPrimitives.h"
#include "Text/UnicodeText.h"

#include <fmt/format.h>

namespace wf {

const std::set<std::u16string>& LanguageBleedoverFilter::englishStopwords() {
    // Some entries, such as "an" and "was", are German words too, so a single hit proves nothing;
    // the ratio decides. Tokens are compared exactly, in lower case.
    static const std::set<std::u16string> words{
        u"the",  u"a",   u"an",  u"you", u"i",    u"is",  u"are",  u"was",  u"were", u"be", u"been",
        u"have", u"has", u"had", u"do",  u"does", u"did", u"this", u"that", u"and",  u"or", u"for",
        u"of",   u"to",  u"it",  u"he",  u"she",  u"we",  u"they", u"with", u"on",   u"at",
    };
    return words;
}

bool LanguageBleedoverFilter::containsGermanDiacritic(std::u16string_view text) {
    const std::u16string lowered = UnicodeText::lower(text);
    return lowered.find_first_of(u"äöüß") != std::u16string::npos;
}

LanguageBleedoverFilter::LanguageBleedoverFilter(std::u16string_view expectedLanguage)
    : expectedLanguage_(UnicodeText::lower(expectedLanguage)) {}

std::u16string LanguageBleedoverFilter::apply(std::u16string_view text) const {
    if (expectedLanguage_ != u"de") {
        return std::u16string(text);
    }
    const auto trimmed = UnicodeText::trimWhitespace(text);
    if (trimmed.empty() || containsGermanDiacritic(trimmed)) {
        return std::u16string(text);
    }
    const auto tokens = TextPrimitives::wordTokens(trimmed);
    // Also keeps the division below from a zero count as long as the minimum is above 0.
    if (tokens.size() < minTokensToEvaluate) {
        return std::u16string(text);
    }
    std::size_t stopwords = 0;
    for (const auto& token : tokens) {
        stopwords += englishStopwords().contains(token) ? 1 : 0;
    }
    const double ratio = static_cast<double>(stopwords) / static_cast<double>(tokens.size());
    // "Thank you for the update" has 3 stop words in 5 tokens, 0.6, and is emptied; 1 in 4, 0.25,
    // is kept. Exactly 0.4 counts as English.
    if (ratio >= stopwordRatioThreshold) {
        Layer2Log::write(fmt::format("hallucination=bleedover lang=en expected={} ratio={:.2f}",
                                     UnicodeText::toUtf8(expectedLanguage_), ratio));
        return {};
    }
    return std::u16string(text);
}

} // namespace wf
