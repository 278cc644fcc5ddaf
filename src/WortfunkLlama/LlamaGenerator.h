#pragma once

#include "WortfunkLlama/LlamaAbortScope.h"
#include "WortfunkLlama/LlamaChatFormat.h"
#include "WortfunkLlama/LlamaCompleting.h"
#include "WortfunkLlama/LlamaDecodeObserver.h"
#include "WortfunkLlama/LlamaDraft.h"
#include "WortfunkLlama/LlamaPromptMemory.h"
#include "WortfunkLlama/LlamaTopPSampler.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

struct llama_batch;
struct llama_context;
struct llama_sampler;

namespace wf {

// Proposes drafts in place of the prompt lookup: given the answer's tokens so
// far, at most `max` tokens that may follow.
using LlamaDraftProposer =
    std::function<std::vector<std::int32_t>(std::span<const std::int32_t> generated, std::size_t max)>;

// How a context drafts: at most `longest` drafted tokens in a decode (0: one
// token per decode), proposed by the prompt lookup or `proposer`, priced by
// `cost`. `proposers` counts the proposers set, so one set again counts as
// another drafting.
struct LlamaDrafting {
    static constexpr std::size_t capacity = 16;
    std::size_t longest = capacity;
    LlamaDraftProposer proposer{};
    std::uint64_t proposers = 0;
    LlamaDecodeCost cost{};
};

// The answer after a decoded prompt: one sampler draws every token (top-p,
// temperature, seeded distribution; `LlamaTopPSampler` where it draws the
// same tokens faster, the most likely token at temperature 0), and each step
// decodes the token drawn with a draft of the tokens that may follow, checked
// by `verifyDraft`. How the drafting works and why its answers are the ones
// one token per decode gives: src/Layer3/README.md.
//
// Not thread-safe: its context's completion lock guards it.
class LlamaGenerator {
public:
    struct Request {
        std::int32_t limit = 0;
        LlamaDrafting drafting;
        // The texts the prompt lookup drafts from (the user's text first,
        // then the whole prompt).
        std::vector<LlamaPromptLookup::Source> lookupSources;
        std::optional<LlamaDecodeObserver> observer;
        // Told the figures after every decode.
        LlamaFiguresProgress progress;
        // Asked before every decode of the answer (its thread count).
        std::function<void()> beforeDecode{};
    };

    LlamaGenerator(llama_context* context, const LlamaChatFormat& format, float temperature, float topP,
                   std::uint32_t seed);
    ~LlamaGenerator();
    LlamaGenerator(const LlamaGenerator&) = delete;
    LlamaGenerator& operator=(const LlamaGenerator&) = delete;

    // Whether the sampler could be made.
    bool ready() const { return chain_ != nullptr; }

    // The answer's tokens after the prompt `memory` holds (its last token's
    // logits decoded last); every token decoded joins the memory, drafted
    // ones that were not kept are dropped from it again. The sampler starts
    // from its seed.
    std::expected<std::vector<std::int32_t>, LlamaContextError>
    generate(LlamaPromptMemory& memory, Request request, const LlamaAbortScope& abort,
             const std::stop_token& stop, LlamaGenerationFigures& figures);

private:
    struct Step;
    // The token drawn from the logits of the last decode's output `index`
    // (-1: its last token).
    std::int32_t sampleNext(std::int32_t index = -1);
    // The draft for the step after `kept`, and which length policy prices it.
    std::vector<std::int32_t> propose(Step& step, std::span<const std::int32_t> kept, std::size_t room);
    // Decodes `token` with `draft` and keeps what the draws confirm; the next
    // token drawn.
    std::expected<std::int32_t, LlamaContextError> decodeDraft(Step& step, std::int32_t token,
                                                               const std::vector<std::int32_t>& draft,
                                                               std::vector<std::int32_t>& kept);

    llama_context* context_;
    const LlamaChatFormat& format_;
    float temperature_;
    llama_sampler* chain_;
    std::unique_ptr<LlamaTopPSampler> topP_; // absent: the chain samples
    // Room for the drawn token and a full draft.
    std::unique_ptr<llama_batch> draftBatch_;
    // How drafts fared in the completions so far, which the next one goes on
    // from while the drafting stays the same.
    struct Record {
        std::uint64_t proposers = 0;
        std::size_t longest = 0;
        LlamaDecodeCost cost;
        LlamaDraftLength length;
        // For drafts from a sure match of the lookup.
        LlamaDraftLength sure;
    };
    std::optional<Record> record_;
};

} // namespace wf
