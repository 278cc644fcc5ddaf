#pragma once

#include "Layer2/PostProcessStep.h"
#include "Layer2/ReferenceDataProvider.h"

#include <memory>
#include <string>
#include <unordered_set>

namespace wf {

// In a short dictation of the form "words, City" removes the comma the speech
// engine put before a German city of the reference data: "Wir sind in,
// Berlin." gives "Wir sind in Berlin.". Any thread.
class AddressCommaFormatter final : public StageStep<AddressCommaFormatter> {
public:
    static constexpr std::u16string_view stageID = u"address-comma-format";
    static constexpr std::u16string_view label = u"Adress-Komma normalisieren";

    explicit AddressCommaFormatter(const ReferenceDataProvider& provider);

    std::u16string apply(std::u16string_view text) const override;

    // The lower-cased city names.
    const std::unordered_set<std::u16string>& cityNames() const { return cityNames_; }

private:
    std::unordered_set<std::u16string> cityNames_;
};

} // namespace wf
