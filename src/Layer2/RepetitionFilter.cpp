/*
 * Deals with words the recogniser repeats, at two strengths. `RepetitionFilter` compares groups of
 * word tokens and empties the whole text on a loop, whereas `RepetitionSoftFilter` compares single
 * normalised words and shortens a run to its first word. Neither keeps state between calls; their
 * public fields are the limits.
 */
#include "Layer2/RepetitionFilter.h"

#include "Layer2/Layer2Log.h"
#include "Text/TextPrimitives.h"
#include "Text/UnicodeText.h"

#include <algorithm>
#include <fmt/format.h>

namespace wf {
namespace {

bool isPunctuationOrSymbol(char32_t c) {
    return UnicodeText::isPunctuationOrSymbol(c);
}

std::u16string normalize(std::u16string_view word) {
    return UnicodeText::lower(UnicodeText::trim(word, isPunctuationOrSymbol));
}

// Steps back by whole code points, since a symbol such as an emoji can take two UTF-16 units.
std::u16string_view dropTrailingPunctuation(std::u16string_view word) {
    while (!word.empty()) {
        std::size_t len = 1;
        if (!isPunctuationOrSymbol(UnicodeText::codePointBefore(word, word.size(), &len))) {
            break;
        }
        word.remove_suffix(len);
    }
    return word;
}

} // namespace

std::u16string RepetitionFilter::apply(std::u16string_view text) const {
    const auto tokens = TextPrimitives::wordTokens(text);
    const std::size_t d = tokens.size();
    if (d < minNgramWords * minRepeatCount) {
        return std::u16string(text);
    }
    // The longest group that still fits three times: 20 tokens allow 6 words, 30 allow the full 8.
    // `minRepeatCount` must not be zero, as it divides here.
    const std::size_t longest = std::min(maxNgramWords, d / minRepeatCount);
    for (std::size_t n = minNgramWords; n <= longest; ++n) {
        for (std::size_t s = 0; s + n * minRepeatCount <= d; ++s) {
            std::size_t count = 1;
            // For "wir gehen wir gehen wir gehen", n = 2 and s = 0 match at 2 and 4, so the count
            // reaches 3. Six equal words count as three equal pairs and are discarded as well.
            for (std::size_t next = s + n; next + n <= d; next += n) {
                if (!std::equal(tokens.begin() + static_cast<std::ptrdiff_t>(s),
                                tokens.begin() + static_cast<std::ptrdiff_t>(s + n),
                                tokens.begin() + static_cast<std::ptrdiff_t>(next))) {
                    break;
                }
                ++count;
            }
            if (count >= minRepeatCount) {
                Layer2Log::write(fmt::format("hallucination=repetition n={} count={}", n, count));
                return {};
            }
        }
    }
    return std::u16string(text);
}

const std::set<std::u16string>& RepetitionSoftFilter::spokenCommandWords() {
    static const std::set<std::u16string> words{
        u"punkt",         u"komma",          u"fragezeichen", u"ausrufezeichen",
        u"doppelpunkt",   u"semikolon",      u"strichpunkt",  u"anführungszeichen",
        u"anfangzeichen", u"anfangszeichen", u"klammer",      u"absatz",
    };
    return words;
}

std::u16string RepetitionSoftFilter::apply(std::u16string_view text) const {
    const auto words = UnicodeText::splitWhitespace(text);
    if (words.size() < minRepeatCount) {
        return std::u16string(text);
    }
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < words.size();) {
        const std::u16string key = normalize(words[i]);
        std::size_t runEnd = i + 1;
        // A word made up of punctuation has an empty key; without this test, different marks would
        // pass as repeats of each other.
        if (!key.empty() && !spokenCommandWords().contains(key)) {
            while (runEnd < words.size() && normalize(words[runEnd]) == key) {
                ++runEnd;
            }
        }
        if (runEnd - i < minRepeatCount) {
            out.emplace_back(words[i]);
            ++i;
            continue;
        }
        // "Ja, ja, ja." becomes "Ja": the first word's spelling stays, while the punctuation of
        // the run is lost.
        const auto kept = dropTrailingPunctuation(words[i]);
        if (!kept.empty()) {
            out.emplace_back(kept);
        }
        i = runEnd;
    }
    // Joining turns every line break or wider gap into one blank, even if no run was found, so
    // this step must run before those that insert breaks.
    return UnicodeText::join(out, u" ");
}

} // namespace wf
