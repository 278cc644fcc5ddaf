#pragma once

#include "WortfunkLlama/LlamaCancellation.h"
#include "WortfunkLlama/LlamaContextError.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

struct llama_context;

namespace wf {

// While it lives, a decode on its context ends early once `stop` is requested
// (llama.cpp's abort callback asks between the decode's steps). Each
// completion or warm-up has its own flag, so a cancelled one leaves the next
// alone.
class LlamaAbortScope {
public:
    LlamaAbortScope(llama_context* context, const std::stop_token& stop);
    ~LlamaAbortScope();
    LlamaAbortScope(const LlamaAbortScope&) = delete;
    LlamaAbortScope& operator=(const LlamaAbortScope&) = delete;

    bool cancelled() const { return cancellation_.isCancelled(); }

    // What a decode's result means: nothing for success, `cancelled` for a
    // decode the scope aborted (once the context has finished with it), else
    // `failure`.
    std::optional<LlamaContextError> decodeError(std::int32_t result, LlamaContextError::Case failure) const;

private:
    llama_context* context_;
    LlamaCancellation cancellation_;
    std::stop_callback<std::function<void()>> onStop_;
};

} // namespace wf
