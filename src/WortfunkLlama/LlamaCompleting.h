#pragma once

#include "WortfunkLlama/LlamaContextError.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

namespace wf {

// What the in-process backend needs of a loaded model: one completion of a
// system and a user prompt (UTF-8). An absent limit means the context's own
// output limit. Callable from any thread; completions run one at a time.
class LlamaCompleting {
public:
    virtual ~LlamaCompleting() = default;
    virtual std::expected<std::string, LlamaContextError>
    complete(const std::string& systemPrompt, const std::string& userPrompt,
             std::optional<std::int32_t> maxOutputTokens, std::stop_token stop) = 0;
    // Prepares for completions with this system prompt (a model with a prompt
    // cache decodes its part of the prompt ahead). Blocks; a completion that
    // arrives meanwhile is never held up for long. Nothing by default.
    virtual void warm(const std::string& systemPrompt, std::stop_token stop) {
        (void)systemPrompt;
        (void)stop;
    }
};

} // namespace wf
