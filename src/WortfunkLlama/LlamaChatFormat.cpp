/*
 * Converts between prompt text and token ids through llama.cpp's C calls, which fill a caller's
 * buffer and report the size they need. apply builds the chat text, tokenize turns text into ids,
 * and systemPromptPart chains the two to find the beginning that prompts share. detokenize goes
 * the other way, from an answer's ids to text. A failure comes back as a LlamaContextError value
 * that names the step.
 */
#include "WortfunkLlama/LlamaChatFormat.h"

#include <llama.h>

#include <algorithm>
#include <climits>
#include <string_view>

namespace wf {

LlamaChatFormat::LlamaChatFormat(const llama_vocab* vocab)
    : vocab_(vocab) {}

std::expected<std::string, LlamaContextError> LlamaChatFormat::apply(const std::string& system,
                                                                     const std::string& user) const {
    // Passed as C strings, so a NUL byte inside a prompt ends that prompt there.
    const llama_chat_message messages[] = {{"system", system.c_str()}, {"user", user.c_str()}};
    // No template text: llama.cpp applies its built-in ChatML, the format of
    // the Qwen3 models.
    std::vector<char> buffer(4096, '\0');
    std::int32_t length = llama_chat_apply_template(nullptr, messages, 2, true, buffer.data(),
                                                    static_cast<std::int32_t>(buffer.size()));
    if (length < 0) {
        return std::unexpected(LlamaContextError::of(LlamaContextError::Case::chatTemplate));
    }
    // The length is that of the whole text even when it did not fit. An exact fit also retries, to
    // leave room for a terminator: 4096 bytes get a second buffer of 4097.
    if (length >= static_cast<std::int32_t>(buffer.size())) {
        buffer.assign(static_cast<std::size_t>(length) + 1, '\0');
        length = llama_chat_apply_template(nullptr, messages, 2, true, buffer.data(),
                                           static_cast<std::int32_t>(buffer.size()));
        if (length < 0) {
            return std::unexpected(LlamaContextError::of(LlamaContextError::Case::chatTemplate));
        }
    }
    const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(length), buffer.size());
    return std::string(buffer.data(), std::find(buffer.data(), buffer.data() + end, '\0'));
}

std::expected<std::vector<std::int32_t>, LlamaContextError>
LlamaChatFormat::systemPromptPart(const std::string& systemPrompt) const {
    // The text up to the user's turn; its tokens start every prompt with this
    // system prompt (a boundary token that tokenises differently only costs
    // the completion that token: it matches by prefix).
    constexpr std::string_view marker = "\x1f";
    auto text = apply(systemPrompt, std::string(marker));
    if (!text) {
        return std::unexpected(text.error());
    }
    // The user's turn follows the system prompt, so searching from the end finds the marker even
    // if the system prompt contains the same character. Without a match rfind gives npos, and the
    // minimum then leaves the text whole.
    text->resize(std::min(text->size(), text->rfind(marker)));
    return tokenize(*text, true);
}

std::expected<std::vector<std::int32_t>, LlamaContextError> LlamaChatFormat::tokenize(const std::string& text,
                                                                                      bool addSpecial) const {
    const auto failure = std::unexpected(LlamaContextError::of(LlamaContextError::Case::tokenize));
    // llama.cpp takes the length as a 32-bit int; a longer text would wrap in the cast below.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return failure;
    }
    const auto length = static_cast<std::int32_t>(text.size());
    // Without room for tokens the answer is minus the count needed: -37 means 37 tokens. Zero
    // means there is nothing to tokenise and counts as a failure, so an empty text without special
    // tokens is an error.
    const std::int32_t answer = llama_tokenize(vocab_, text.data(), length, nullptr, 0, addSpecial, true);
    if (answer >= 0) {
        return failure;
    }
    const std::int32_t needed = -answer;
    std::vector<std::int32_t> tokens(static_cast<std::size_t>(needed), 0);
    const std::int32_t result =
        llama_tokenize(vocab_, text.data(), length, tokens.data(), needed, addSpecial, true);
    if (result < 1) {
        return failure;
    }
    tokens.resize(static_cast<std::size_t>(std::min(result, needed)));
    return tokens;
}

std::expected<std::string, LlamaContextError>
LlamaChatFormat::detokenize(const std::vector<std::int32_t>& tokens) const {
    if (tokens.empty()) {
        return std::string();
    }
    const auto count = static_cast<std::int32_t>(tokens.size());
    // Room for 32 bytes a token, and for at least 8 tokens: 3 tokens get 256 bytes, 10 get 320.
    std::vector<char> buffer(32 * static_cast<std::size_t>(std::max(count, 8)), '\0');
    std::int32_t result = llama_detokenize(vocab_, tokens.data(), count, buffer.data(),
                                           static_cast<std::int32_t>(buffer.size()), false, false);
    // A negative result is minus the bytes needed, so the second try has room for all of them.
    if (result < 0) {
        buffer.assign(static_cast<std::size_t>(-result) + 1, '\0');
        result = llama_detokenize(vocab_, tokens.data(), count, buffer.data(),
                                  static_cast<std::int32_t>(buffer.size()), false, false);
        if (result < 0) {
            return std::unexpected(LlamaContextError::of(LlamaContextError::Case::detokenize));
        }
    }
    const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(result), buffer.size());
    // Models can emit byte pieces that do not form valid UTF-8; the caller's
    // text conversion replaces those.
    return std::string(buffer.data(), std::find(buffer.data(), buffer.data() + end, '\0'));
}

bool LlamaChatFormat::endsAnswer(std::int32_t token) const {
    return llama_vocab_is_eog(vocab_, token) || token < 0 || token >= vocabularySize();
}

std::int32_t LlamaChatFormat::vocabularySize() const {
    return llama_vocab_n_tokens(vocab_);
}

} // namespace wf
