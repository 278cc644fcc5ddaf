#pragma once

#include "Layer2/PostProcessStep.h"
#include "Text/Regex.h"

#include <vector>

namespace wf {

// Removes output nobody said: stock phrases learnt from subtitled videos,
// links, check marks, and dictations that are only a thank-you or a marker.
// Collapses blank runs and surplus empty lines and trims the ends.
class HallucinationFilter final : public StageStep<HallucinationFilter> {
public:
    static constexpr std::u16string_view stageID = u"hallucination";
    static constexpr std::u16string_view label = u"Halluzinations-Filter";

    // The compiled patterns, in the order they are applied.
    static const std::vector<Regex>& patterns();

    std::u16string apply(std::u16string_view text) const override;
};

} // namespace wf
