#pragma once

#include "Layer2/PostProcessStep.h"

#include <string>
#include <string_view>

namespace wf {

// A date spoken as two ordinals after "der", "am", "vom", "zum" or "ab"
// ("am dritten vierten") is written as "am 03.04."; German quotation marks
// around the ordinals stay around the date. Stateless; any thread.
class DatelessOrdinalDateNormalizer final : public StageStep<DatelessOrdinalDateNormalizer> {
public:
    static constexpr std::u16string_view stageID = u"dateless-ordinal-date";
    static constexpr std::u16string_view label = u"Datum aus Doppel-Ordinal";

    std::u16string apply(std::u16string_view text) const override;
};

} // namespace wf
