#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace wf {

// The generation settings a backend sends with a request: temperature, the
// optional top-k and the optional response-token limit. A plain value.
struct SmoothingGenerationPolicy {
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

    double temperature = 0;
    std::optional<std::int64_t> topK;
    std::optional<std::int64_t> maxTokens;

    // What remote chat-completions endpoints get: greedy, no further limits.
    static SmoothingGenerationPolicy remote() { return {}; }
    // What the local llama-server helper gets.
    static SmoothingGenerationPolicy llamaServer() { return {0, 1, 1024}; }
};

} // namespace wf
