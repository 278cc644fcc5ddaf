#pragma once

#include "Layer2/PostProcessStep.h"
#include "Layer2/ReferenceDataProvider.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wf {

// Tidies German phone numbers and postal codes where the reference data
// confirms them: a known area code and its subscriber number become
// "0221 123456"; a postal code next to the town the data gives for it becomes
// "10115 Berlin" or "Berlin 10115", whatever punctuation stood between.
// The tables are built once from the provider; any thread.
class GeoCodeFormatter final : public StageStep<GeoCodeFormatter> {
public:
    static constexpr std::u16string_view stageID = u"geo-code-format";
    static constexpr std::u16string_view label = u"PLZ und Vorwahlen";

    explicit GeoCodeFormatter(std::shared_ptr<const ReferenceDataProvider> provider);

    std::u16string apply(std::u16string_view text) const override;

    const std::unordered_map<std::u16string, GermanPhonePrefix>& prefixesByValue() const { return prefixes_; }
    const std::unordered_map<std::u16string, GermanPostalCode>& postalCodesByValue() const {
        return postalCodes_;
    }

private:
    std::u16string normalisePhoneNumbers(std::u16string_view text) const;
    std::u16string normalisePostalCodes(std::u16string_view text) const;

    std::shared_ptr<const ReferenceDataProvider> provider_;
    std::unordered_map<std::u16string, GermanPhonePrefix> prefixes_;
    std::unordered_map<std::u16string, GermanPostalCode> postalCodes_;
};

} // namespace wf
