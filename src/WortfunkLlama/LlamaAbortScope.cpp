/*
 * Ties one stop token to one llama context: a stop request sets a flag that llama.cpp polls
 * through its abort callback during a decode, and the decode's result is then told apart as
 * success, cancellation or failure.
 */
#include "WortfunkLlama/LlamaAbortScope.h"

#include <llama.h>

namespace wf {

namespace {

constexpr std::int32_t abortedDecode = 2;

bool abortRequested(void* userData) {
    return LlamaCancellation::isCancelled(userData);
}

} // namespace

LlamaAbortScope::LlamaAbortScope(llama_context* context, const std::stop_token& stop)
    : context_(context)
    , onStop_(stop, [this] { cancellation_.cancel(); }) {
    llama_set_abort_callback(context_, abortRequested, &cancellation_);
}

LlamaAbortScope::~LlamaAbortScope() {
    // Unhooked here because the context outlives the scope and would otherwise keep a pointer to a
    // destroyed flag.
    llama_set_abort_callback(context_, nullptr, nullptr);
}

std::optional<LlamaContextError> LlamaAbortScope::decodeError(std::int32_t result,
                                                              LlamaContextError::Case failure) const {
    if (result == 0) {
        return std::nullopt;
    }
    if (result == abortedDecode) {
        llama_synchronize(context_);
        return LlamaContextError::of(LlamaContextError::Case::cancelled);
    }
    return LlamaContextError::of(failure);
}

} // namespace wf
