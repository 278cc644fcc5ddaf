#pragma once

#include "WortfunkLlama/LlamaContext.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace wf {

// Knobs of a context that only the tests and the drafting benchmark turn; the
// application drafts with the prompt lookup, at most
// `LlamaDrafting::capacity` tokens a decode, priced by `LlamaDecodeCost`'s
// constant. Each completion chooses its draft lengths going on from how
// drafts fared in the completions before it; a proposer set (even the same
// again), another draft limit or another decode cost starts that anew. Every
// knob takes effect with the next completion.
class LlamaContextTestSeam {
public:
    static constexpr std::int32_t draftCapacity = static_cast<std::int32_t>(LlamaDrafting::capacity);

    // At most this many drafted tokens go into one decode, clamped to
    // [0, draftCapacity]; 0 turns drafting off.
    static void setMaxDraftTokens(LlamaContext& context, std::int32_t count) {
        std::lock_guard lock(context.settingsMutex_);
        context.drafting_.longest = static_cast<std::size_t>(std::clamp(count, 0, draftCapacity));
    }
    // Drafts proposed by `proposer` in place of the prompt lookup (more than
    // asked for are cut, an end-of-generation token ends the draft); empty:
    // the lookup.
    static void setDraftProposer(LlamaContext& context, LlamaDraftProposer proposer) {
        std::lock_guard lock(context.settingsMutex_);
        context.drafting_.proposer = std::move(proposer);
        ++context.drafting_.proposers;
    }
    // Decodes with `threads` in place of `LlamaThreads::forModel`'s, from the
    // next completion or warm-up on (the thread benchmark compares counts on
    // one load); none: the rule's again.
    static void setThreads(LlamaContext& context, std::optional<LlamaThreads> threads) {
        std::lock_guard lock(context.settingsMutex_);
        context.fixedThreads_ = threads;
    }
    // The counts llama.cpp decodes with now: the prompt's (batches) and the
    // answer's.
    static std::pair<std::int32_t, std::int32_t> threadsInUse(LlamaContext& context) {
        return context.threadsInUse();
    }
    // Drafts priced by `cost` (a curve of its own) instead of the constant.
    static void setDecodeCost(LlamaContext& context, LlamaDecodeCost cost) {
        std::lock_guard lock(context.settingsMutex_);
        context.drafting_.cost = std::move(cost);
    }
};

} // namespace wf
