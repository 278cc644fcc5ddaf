#pragma once

#include <algorithm>
#include <cstdint>

namespace wf::SmoothingGenerationPolicy {

// A response-token limit from an input's length in user-perceived characters:
// the larger of `floor` and ⌊n × perCharacter⌋ + addend.
struct TokenBudget {
    double perCharacter = 0;
    std::int64_t addend = 0;
    std::int64_t floor = 0;

    std::int64_t tokens(std::int64_t characterCount) const {
        const auto scaled = static_cast<std::int64_t>(static_cast<double>(characterCount) * perCharacter);
        return std::max(floor, scaled + addend);
    }
};

} // namespace wf::SmoothingGenerationPolicy
