#pragma once

#include "WortfunkLlama/LlamaContextError.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

struct llama_vocab;

namespace wf {

// The text a model reads for a system and a user prompt (llama.cpp's built-in
// ChatML, the format of the Qwen3 models), and its tokens in the model's
// vocabulary.
//
// Threads: no state besides the vocabulary; any thread.
class LlamaChatFormat {
public:
    explicit LlamaChatFormat(const llama_vocab* vocab);

    // The two prompts in the chat format, up to the start of the answer.
    std::expected<std::string, LlamaContextError> apply(const std::string& system,
                                                        const std::string& user) const;
    // The tokens every prompt with this system prompt starts with: the chat
    // format up to the user's turn.
    std::expected<std::vector<std::int32_t>, LlamaContextError>
    systemPromptPart(const std::string& systemPrompt) const;
    std::expected<std::vector<std::int32_t>, LlamaContextError> tokenize(const std::string& text,
                                                                         bool addSpecial) const;
    std::expected<std::string, LlamaContextError> detokenize(const std::vector<std::int32_t>& tokens) const;

    // Whether `token` ends an answer (or is none of the vocabulary's).
    bool endsAnswer(std::int32_t token) const;
    std::int32_t vocabularySize() const;

private:
    const llama_vocab* vocab_;
};

} // namespace wf
