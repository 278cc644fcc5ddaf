#pragma once

#include "Layer2/PostProcessStep.h"
#include "Layer2/ReferenceDataProvider.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wf {

// Writes German place names as the reference data does: common state
// abbreviations in their stored case ("nrw" gives "NRW"), state names with
// their umlauts and case ("thueringen" gives "Thüringen") and umlaut-free
// spellings of cities ("Koeln" gives "Köln") where exactly one listed city
// produces that spelling and no listed city is called by it. Whole words
// only, case-insensitive. Immutable; any thread.
class GazetteerNormalizer final : public StageStep<GazetteerNormalizer> {
public:
    static constexpr std::u16string_view stageID = u"gazetteer-normalize";
    static constexpr std::u16string_view label = u"Geographische Namen";

    // Builds the city table from `provider->cities()`; the federal states
    // are asked for on every run.
    explicit GazetteerNormalizer(std::shared_ptr<const ReferenceDataProvider> provider);

    std::u16string apply(std::u16string_view text) const override;

    // Umlaut-free spelling -> city name as the data writes it (NFC), in
    // application order.
    const std::vector<std::pair<std::u16string, std::u16string>>& cityVariantToCanonical() const {
        return cityVariants_;
    }

    // True when the text holds one of "ä", "ö", "ü", "Ä", "Ö", "Ü", "ß".
    static bool containsUmlaut(std::u16string_view text);
    // Every spelling of `text` with each of those letters replaced by one of
    // its two substitutes ("ae"/"a", …, "ss"/"s"), the same one for all
    // occurrences of a letter; `text` itself excluded.
    static std::vector<std::u16string> unumlautedVariants(std::u16string_view text);

private:
    std::u16string normaliseFederalStateAbbreviations(std::u16string_view text,
                                                      const std::vector<FederalState>& states) const;
    std::u16string normaliseFederalStateFullNames(std::u16string_view text,
                                                  const std::vector<FederalState>& states) const;
    std::u16string normaliseCityUmlautSpellings(std::u16string_view text) const;

    std::shared_ptr<const ReferenceDataProvider> provider_;
    std::vector<std::pair<std::u16string, std::u16string>> cityVariants_;
    // The case folding of each spelling of `cityVariants_`, at the same index.
    std::vector<std::u16string> foldedCityVariants_;
};

} // namespace wf
