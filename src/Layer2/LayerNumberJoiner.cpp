/*
 * Finds a "Layer" word followed by a number with one case-insensitive pattern and rewrites the
 * pair to "Layer-" and digits. The pattern is built on first use from `layerNumberWords`, which
 * also supplies the values, so a word added there is both recognised and converted.
 */
#include "Layer2/LayerNumberJoiner.h"

#include "Layer2/NumberNormalizer.h"
#include "Text/Regex.h"
#include "Text/UnicodeText.h"

#include <fmt/format.h>
#include <optional>
#include <vector>

namespace wf {
namespace {

// A word that sounds like "Layer" but is one of its own ("Lea", "leer")
// counts what follows when a noun comes after the number ("Ich habe Lea
// drei Bücher geschenkt", "Die Wohnung stand leer drei Monate").
bool countsANoun(std::u16string_view heard, std::u16string_view after) {
    // A word heard as "Layer" itself skips the noun test and is joined whatever follows.
    return UnicodeText::lower(heard) != u"layer" && NumberNormalizer::nounFollows(after);
}

} // namespace

const std::map<std::u16string, int>& LayerNumberJoiner::layerNumberWords() {
    static const std::map<std::u16string, int> words{
        {u"eins", 1},   {u"zwei", 2}, {u"drei", 3}, {u"vier", 4},  {u"fünf", 5}, {u"sechs", 6},
        {u"sieben", 7}, {u"acht", 8}, {u"neun", 9}, {u"zehn", 10}, {u"elf", 11}, {u"zwölf", 12},
    };
    return words;
}

std::u16string LayerNumberJoiner::apply(std::u16string_view text) const {
    static const std::optional<Regex> regex = [] {
        std::vector<std::u16string> words;
        for (const auto& [word, value] : layerNumberWords()) {
            words.push_back(word);
        }
        // The closing `\b` keeps "drei" from matching inside "dreizehn" and two digits from
        // matching inside "100".
        return cachedRegex(u"\\b(layer|lea|lear|leya|leier|leer|rela)\\s+(" +
                               Regex::longestFirstAlternation(std::move(words)) + u"|\\d{1,2})\\b",
                           RegexOptions::caseInsensitive);
    }();
    // If the pattern did not compile, the text passes through unchanged.
    if (text.empty() || !regex) {
        return std::u16string(text);
    }
    return regex->rewriteMatches(
        text, [](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            if (m.rangeCount() < 3 || !m.hasGroup(2) ||
                countsANoun(m.group(source, 1), source.substr(m.range(0).end()))) {
                return std::nullopt;
            }
            const auto number = m.group(source, 2);
            std::optional<std::int64_t> value;
            // Lower-cased because the pattern ignores case while the map does not: "LEA ZWÖLF"
            // gives "Layer-12". What is not a number word here is digits.
            if (auto word = layerNumberWords().find(UnicodeText::lower(number));
                word != layerNumberWords().end()) {
                value = word->second;
            } else {
                value = NumberNormalizer::parseDecimal(number);
            }
            if (!value) {
                return std::nullopt;
            }
            return u"Layer-" + UnicodeText::fromUtf8(fmt::format("{}", *value));
        });
}

} // namespace wf
