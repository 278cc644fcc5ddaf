/*
 * Deletes each match of a fixed list of patterns, then repairs the spacing the deletions leave.
 * The list mixes phrases removed wherever they stand with patterns anchored to the whole text,
 * which empty a dictation that consists of nothing else. Each pattern works on what the ones
 * before it left, so their order matters.
 */
#include "Layer2/HallucinationFilter.h"

#include "Text/UnicodeText.h"

namespace wf {
namespace {

// Stock phrases match as whole words only, so "abonnieren" or
// "Hintergrundmusik" keep their letters.
std::u16string wholeWords(std::u16string_view pattern) {
    // Look-arounds instead of `\b`, because some phrases begin or end with "*" or "."; next to a
    // blank, `\b` would fail there. The inner group keeps the whole phrase between the two checks.
    return u"(?<!\\w)(?:" + std::u16string(pattern) + u")(?!\\w)";
}

} // namespace

const std::vector<Regex>& HallucinationFilter::patterns() {
    static const std::vector<Regex> compiled = [] {
        const std::u16string videoSignOff =
            u"^\\s*Thank you for watching[!.]?(?:\\s*Please subscribe[^.!?]*[.!?])?"
            u"(?:\\s*See you in the next video[!.]?)?(?:\\s*Bye[!.]?)?\\s*$";
        // The "Follow me" pattern needs its check mark, so it must run before the one that strips
        // bare marks. Whole-text patterns profit from earlier removals: "Vielen Dank. Untertitel
        // im Auftrag des ZDF, 2020" first shrinks to "Vielen Dank. " and is then emptied.
        const std::vector<std::u16string> sources{
            u"\u2714\uFE0F?\\s*Follow me:.*?(?=\\s*$|\\n)",
            wholeWords(u"New HD video every \\d+ Days\\.?"),
            wholeWords(u"Abonniere( den Kanal)?\\.?"),
            wholeWords(u"\\*?Titelmusik\\*?"),
            wholeWords(u"\\*?Musik\\*?\\s*$"),
            wholeWords(u"Vielen Dank fürs Zuschauen\\.?"),
            wholeWords(u"Vielen Dank fürs Zusehen\\.?"),
            wholeWords(u"Untertitelung aufgrund der " + Regex::escapedPattern(u"Amara.org") + u"-Community"),
            wholeWords(u"Untertitelung des ZDF,?\\s*\\d{0,4}"),
            wholeWords(u"Untertitel? im Auftrag des ZDF,?\\s*\\d{0,4}"),
            wholeWords(u"Untertitel von [\\p{L}\\.\\s]{3,40}"),
            // A link the recogniser made up stands alone; one inside a
            // sentence was dictated.
            u"^\\s*https?://\\S+\\s*$",
            u"[\u2714\u2705\u2611]\uFE0F?",
            u"^\\s*Vielen Dank\\.?!?\\s*$",
            u"^\\s*Thank you(?: so much| very much)?[,.]?\\s*$",
            videoSignOff,
            u"^\\s*Please subscribe to (?:my|the) channel[!.]?\\s*$",
            u"^\\s*What'?s up\\??\\s*$",
            u"^\\s*TextEvent:?.*$",
            u"^\\s*\\[?Music\\]?\\s*$",
            u"^\\s*\\[?Musik\\]?\\s*$",
        };
        std::vector<Regex> out;
        for (const auto& source : sources) {
            // A pattern that does not compile is left out; the others still apply.
            if (auto regex = cachedRegex(source, RegexOptions::caseInsensitive)) {
                out.push_back(*regex);
            }
        }
        return out;
    }();
    return compiled;
}

std::u16string HallucinationFilter::apply(std::u16string_view input) const {
    std::u16string text(input);
    for (const Regex& pattern : patterns()) {
        text = pattern.replaceAll(text, u"");
    }
    static const Regex blankRuns = compileRegex(u"[ \\t]+");
    static const Regex emptyLines = compileRegex(u"\\s*\\n\\s*\\n\\s*");
    text = blankRuns.replaceAll(text, u" ");
    // Any run with two or more line breaks becomes one empty line; a single break stays.
    text = emptyLines.replaceAll(text, u"\n\n");
    return std::u16string(UnicodeText::trimWhitespace(text));
}

} // namespace wf
