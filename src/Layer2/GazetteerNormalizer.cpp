/*
 * Brings the names of federal states and cities into their reference spelling, mainly where
 * umlauts were written as plain letters. The constructor works out once which misspelt city forms
 * point to exactly one city. Each run then corrects state abbreviations, full state names and
 * cities in that order, each step starting from the text the step before returned. All
 * replacements go through one helper that matches whole words in any case and consults an index of
 * the text before it scans.
 */
#include "Layer2/GazetteerNormalizer.h"

#include "Text/Regex.h"
#include "Text/UnicodeText.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

namespace wf {
namespace {

// Two plain spellings for each letter: the usual letter pair and the bare letter. Matching is by
// single code unit, so texts must be composed first.
struct UmlautRow {
    char16_t letter;
    std::u16string_view first;
    std::u16string_view second;
};

constexpr std::array<UmlautRow, 7> umlautRows{{
    {u'ä', u"ae", u"a"},
    {u'ö', u"oe", u"o"},
    {u'ü', u"ue", u"u"},
    {u'Ä', u"Ae", u"A"},
    {u'Ö', u"Oe", u"O"},
    {u'Ü', u"Ue", u"U"},
    {u'ß', u"ss", u"s"},
}};

std::u16string replacingAll(std::u16string_view text, char16_t letter, std::u16string_view substitute) {
    std::u16string out;
    out.reserve(text.size() + 4);
    for (char16_t c : text) {
        if (c == letter) {
            out += substitute;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The text one step works on, with an index that rules out most candidates
// without a pattern scan (rebuilt after each change).
class Rewriting {
public:
    explicit Rewriting(std::u16string_view text)
        : text_(text) {}

    // Every whole-word, case-insensitive occurrence of `candidate` (case
    // folded: `folded`) replaced by `replacement` as it stands. A candidate
    // that makes no pattern is skipped.
    void replaceWord(std::u16string_view candidate, std::u16string_view folded,
                     std::u16string_view replacement) {
        if (!index_) {
            // Built on first use, so a step without candidates never pays for it.
            index_.emplace(text_);
        }
        if (!index_->mayContain(folded)) {
            return;
        }
        // Escaping keeps characters such as "." in a name literal; the replacement is escaped for
        // the same reason, against group references.
        const auto regex =
            cachedRegex(u"\\b" + Regex::escapedPattern(candidate) + u"\\b", RegexOptions::caseInsensitive);
        if (!regex) {
            return;
        }
        std::u16string replaced = regex->replaceAll(text_, Regex::escapedTemplate(replacement));
        if (replaced != text_) {
            text_ = std::move(replaced);
            // The index describes the old text and could wrongly rule out later candidates, so it
            // goes as soon as the text changes.
            index_.reset();
        }
    }
    void replaceWord(std::u16string_view candidate, std::u16string_view replacement) {
        replaceWord(candidate, UnicodeText::foldCase(candidate), replacement);
    }

    // Moves the text out; the object is finished after this call.
    std::u16string take() { return std::move(text_); }

private:
    std::u16string text_;
    std::optional<LiteralIndex> index_;
};

} // namespace

bool GazetteerNormalizer::containsUmlaut(std::u16string_view text) {
    const std::u16string composed = UnicodeText::nfc(text);
    return std::any_of(umlautRows.begin(), umlautRows.end(), [&](const UmlautRow& row) {
        return composed.find(row.letter) != std::u16string::npos;
    });
}

// Each letter of the table found in the text doubles the list: "Süßen" gives "Suessen", "Suesen",
// "Sussen" and "Susen". All places of one letter get the same substitute, so no mixed forms arise.
// A text without such letters gives an empty list.
std::vector<std::u16string> GazetteerNormalizer::unumlautedVariants(std::u16string_view text) {
    const std::u16string composed = UnicodeText::nfc(text);
    std::vector<std::u16string> current{composed};
    for (const auto& row : umlautRows) {
        std::vector<std::u16string> next;
        next.reserve(current.size() * 2);
        for (const auto& t : current) {
            if (t.find(row.letter) != std::u16string::npos) {
                next.push_back(replacingAll(t, row.letter, row.first));
                next.push_back(replacingAll(t, row.letter, row.second));
            } else {
                next.push_back(t);
            }
        }
        current = std::move(next);
    }
    std::erase(current, composed);
    return current;
}

GazetteerNormalizer::GazetteerNormalizer(std::shared_ptr<const ReferenceDataProvider> provider)
    : provider_(std::move(provider)) {
    if (!provider_) {
        return;
    }
    const auto cities = provider_->cities();
    // Has to be complete before variants are formed, because a variant may equal a city that comes
    // later in the list.
    std::set<std::u16string> canonical;
    for (const auto& city : cities) {
        canonical.insert(UnicodeText::nfc(city.name));
    }
    std::map<std::u16string, std::u16string> variants;
    std::set<std::u16string> ambiguous;
    for (const auto& city : cities) {
        const std::u16string name = UnicodeText::nfc(city.name);
        if (!containsUmlaut(name)) {
            continue;
        }
        for (auto& variant : unumlautedVariants(name)) {
            // A variant that is itself a city name must stay: if both "Gießen" and "Giesen" are
            // listed, "Giesen" isn't turned into "Gießen".
            if (canonical.contains(variant)) {
                ambiguous.insert(variant);
                continue;
            }
            const auto [it, inserted] = variants.try_emplace(variant, name);
            // Two different cities sharing a variant rule it out for both; the same name listed
            // twice does no harm.
            if (!inserted && it->second != name) {
                ambiguous.insert(variant);
            }
        }
    }
    for (auto& [variant, name] : variants) {
        if (!ambiguous.contains(variant)) {
            // Both lists grow together, as normaliseCityUmlautSpellings pairs them by index.
            foldedCityVariants_.push_back(UnicodeText::foldCase(variant));
            cityVariants_.emplace_back(variant, name);
        }
    }
}

std::u16string GazetteerNormalizer::apply(std::u16string_view text) const {
    if (text.empty() || !provider_) {
        return std::u16string(text);
    }
    // States are fetched on each run, while the city table stays as it was at construction.
    const auto states = provider_->federalStates();
    std::u16string result = normaliseFederalStateAbbreviations(text, states);
    result = normaliseFederalStateFullNames(result, states);
    return normaliseCityUmlautSpellings(result);
}

std::u16string
GazetteerNormalizer::normaliseFederalStateAbbreviations(std::u16string_view input,
                                                        const std::vector<FederalState>& states) const {
    Rewriting text(input);
    for (const auto& state : states) {
        // Two-letter abbreviations ("BY") are ordinary words too often.
        if (UnicodeText::graphemeCount(state.kuerzelGebraeuchlich) > 2) {
            // Replacing a word by itself corrects only its case: "nrw" becomes "NRW" if the data
            // lists it so.
            text.replaceWord(state.kuerzelGebraeuchlich, state.kuerzelGebraeuchlich);
        }
    }
    return text.take();
}

std::u16string
GazetteerNormalizer::normaliseFederalStateFullNames(std::u16string_view input,
                                                    const std::vector<FederalState>& states) const {
    std::vector<std::u16string> names;
    for (const auto& state : states) {
        if (!state.name.empty()) {
            names.push_back(UnicodeText::nfc(state.name));
        }
    }
    // Longest first, so "Sachsen-Anhalt" is handled before "Sachsen", which also matches as a
    // whole word in front of the hyphen.
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
        return UnicodeText::graphemeCount(a) > UnicodeText::graphemeCount(b);
    });
    Rewriting text(input);
    for (const auto& name : names) {
        // Corrects the case of names with proper umlauts; the variants below bring in forms such
        // as "Thueringen" and "Thuringen".
        text.replaceWord(name, name);
        for (const auto& variant : unumlautedVariants(name)) {
            text.replaceWord(variant, name);
        }
    }
    return text.take();
}

std::u16string GazetteerNormalizer::normaliseCityUmlautSpellings(std::u16string_view input) const {
    Rewriting text(input);
    for (std::size_t i = 0; i < cityVariants_.size(); ++i) {
        // Passes the form folded in the constructor, which saves folding every variant again on
        // each run.
        text.replaceWord(cityVariants_[i].first, foldedCityVariants_[i], cityVariants_[i].second);
    }
    return text.take();
}

} // namespace wf
