#pragma once

#include "WortfunkLlama/LlamaContextError.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace wf {

// What one completion did besides its answer: how much of the prompt the
// memory already held and how generation went (drafted tokens checked in one
// decode with the drawn token, those the model's own draws kept).
struct LlamaGenerationFigures {
    std::int32_t promptTokens = 0;
    std::int32_t reusedPromptTokens = 0;
    std::int32_t draftedTokens = 0;
    std::int32_t keptDraftTokens = 0;
    std::int32_t decodes = 0;      // after the prompt's
    std::int64_t generationMs = 0; // from the prompt's end to the answer's

    bool operator==(const LlamaGenerationFigures&) const = default;
};

// Told the figures a completion has reached so far, after each of its decodes,
// on the generating thread: a completion cut by a deadline has told the last
// of them before it ends. Must not block.
using LlamaFiguresProgress = std::function<void(const LlamaGenerationFigures&)>;

// A completion's text and, where the model tells them, its figures.
struct LlamaCompletion {
    std::string text;
    std::optional<LlamaGenerationFigures> figures;
};

// What the in-process backend needs of a loaded model: one completion of a
// system and a user prompt (UTF-8). An absent limit means the context's own
// output limit. Callable from any thread; completions run one at a time.
class LlamaCompleting {
public:
    virtual ~LlamaCompleting() = default;
    virtual std::expected<std::string, LlamaContextError>
    complete(const std::string& systemPrompt, const std::string& userPrompt,
             std::optional<std::int32_t> maxOutputTokens, std::stop_token stop) = 0;
    // `complete` with the figures of the generation, told to `progress` as
    // they grow too; by default none.
    virtual std::expected<LlamaCompletion, LlamaContextError>
    completeWithFigures(const std::string& systemPrompt, const std::string& userPrompt,
                        std::optional<std::int32_t> maxOutputTokens, std::stop_token stop,
                        const LlamaFiguresProgress& progress = {}) {
        (void)progress;
        auto text = complete(systemPrompt, userPrompt, maxOutputTokens, std::move(stop));
        if (!text) {
            return std::unexpected(text.error());
        }
        return LlamaCompletion{std::move(*text), std::nullopt};
    }
    // Prepares for completions with this system prompt (a model with a prompt
    // cache decodes its part of the prompt ahead). Blocks; a completion that
    // arrives meanwhile is never held up for long. Nothing by default.
    virtual void warm(const std::string& systemPrompt, std::stop_token stop) {
        (void)systemPrompt;
        (void)stop;
    }
};

} // namespace wf
