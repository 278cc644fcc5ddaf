#pragma once

#include <cstdint>
#include <functional>

namespace wf {

// Hooks around a completion's decodes. They run synchronously on the generating
// thread and must not block. Unset hooks do nothing.
struct LlamaDecodeObserver {
    // Just before the prompt batch is decoded.
    std::function<void()> willDecodePrompt{};
    // Just after the prompt decode, with llama_decode's result, before it is checked.
    std::function<void(std::int32_t result)> didDecodePrompt{};
    // Before each generated token is decoded, with the number of tokens
    // generated so far, the one about to be decoded included (from 1). A
    // token decoded together with a draft is one call; the drafted tokens
    // that are kept count from the next call on. The token that reaches the
    // output limit is reported too, though nothing follows it to decode it for.
    std::function<void(std::int32_t generated)> willDecodeToken{};
    // After a decode with a draft was checked: how many tokens were drafted
    // and how many of them were kept.
    std::function<void(std::int32_t drafted, std::int32_t accepted)> didCheckDraft{};
};

} // namespace wf
