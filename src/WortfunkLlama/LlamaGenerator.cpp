/*
 * Draws an answer token by token, decoding each drawn token alone or together with a draft of what
 * may follow. At the head of the loop in `generate`, `token` has been drawn but neither kept nor
 * decoded. `propose` picks a draft and the length policy that prices it, `decodeDraft` checks the
 * draft through `sampleNext` and hands back the next drawn token. The prompt memory grows only
 * after a successful decode, so it stays in step with the context. What the policies learned
 * outlives the completion in `record_`.
 */
#include "WortfunkLlama/LlamaGenerator.h"

#include <llama.h>

#include <algorithm>
#include <chrono>

namespace wf {

// One completion's generation: what it drafts from, which length policy
// prices the current draft, and its figures so far.
struct LlamaGenerator::Step {
    Request& request;
    LlamaPromptMemory& memory;
    const LlamaAbortScope& abort;
    LlamaGenerationFigures& figures;
    LlamaPromptLookup lookup;
    // Null until `propose` has run; `generate` and `decodeDraft` use it only after that call.
    LlamaDraftLength* length = nullptr;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    Step(Request& r, LlamaPromptMemory& m, const LlamaAbortScope& a, LlamaGenerationFigures& f)
        : request(r)
        , memory(m)
        , abort(a)
        , figures(f) {}
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    // The time from the prompt's end counts whether the answer comes or not.
    ~Step() { clock(); }

    // Overwrites the total measured from `start` instead of adding to it, so it may run after
    // every decode and again on destruction.
    void clock() {
        figures.generationMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
    }
    // After each decode: the figures reached so far.
    void tell() {
        if (request.progress) {
            clock();
            request.progress(figures);
        }
    }
};

LlamaGenerator::LlamaGenerator(llama_context* context, const LlamaChatFormat& format, float temperature,
                               float topP, std::uint32_t seed)
    : context_(context)
    , format_(format)
    , temperature_(temperature)
    , chain_(llama_sampler_chain_init(llama_sampler_chain_default_params())) {
    // The chain owns the samplers added to it and applies them in this order: the nucleus is cut
    // before the temperature reshapes it, and the last one draws the token.
    if (chain_ != nullptr) {
        llama_sampler_chain_add(chain_, llama_sampler_init_top_p(topP, 1));
        llama_sampler_chain_add(chain_, llama_sampler_init_temp(temperature));
        llama_sampler_chain_add(chain_, llama_sampler_init_dist(seed));
    }
    if (LlamaTopPSampler::handles(topP, temperature, seed)) {
        topP_ = std::make_unique<LlamaTopPSampler>(topP, temperature, seed);
    }
    // Room for 17 tokens (16 drafted and the drawn one), each in one sequence.
    draftBatch_ = std::make_unique<llama_batch>(
        llama_batch_init(static_cast<std::int32_t>(LlamaDrafting::capacity) + 1, 0, 1));
}

LlamaGenerator::~LlamaGenerator() {
    // This frees the arrays inside the batch; the `unique_ptr` then frees the struct itself.
    llama_batch_free(*draftBatch_);
    if (chain_ != nullptr) {
        llama_sampler_free(chain_);
    }
}

std::expected<std::vector<std::int32_t>, LlamaContextError>
LlamaGenerator::generate(LlamaPromptMemory& memory, Request request, const LlamaAbortScope& abort,
                         const std::stop_token& stop, LlamaGenerationFigures& figures) {
    llama_sampler_reset(chain_);
    if (topP_) {
        topP_->reset();
    }
    LlamaDrafting& drafting = request.drafting;
    // Rejected drafted tokens have to be taken out again, so a memory that cannot drop tokens gets
    // no drafts.
    if (!memory.dropsTokens()) {
        drafting.longest = 0;
    }
    // Clamped before the record is compared below: requests for 40 and for 16 both become 16 and
    // share one record.
    drafting.longest = std::min(drafting.longest, LlamaDrafting::capacity);
    // Drafts fare much alike from one dictation to the next, so a completion
    // goes on from how they fared in the one before with the same drafting,
    // instead of learning again from a cautious start which lengths pay.
    if (!record_ || record_->proposers != drafting.proposers || record_->longest != drafting.longest ||
        record_->cost != drafting.cost) {
        record_.emplace(drafting.proposers, drafting.longest, drafting.cost,
                        LlamaDraftLength(drafting.longest, drafting.cost),
                        LlamaDraftLength(drafting.longest, drafting.cost, LlamaDraftLength::surePrior));
    }
    Step step(request, memory, abort, figures);
    if (drafting.longest > 0 && !drafting.proposer) {
        step.lookup = LlamaPromptLookup(std::move(request.lookupSources));
    }
    const std::int32_t limit = request.limit;
    std::vector<std::int32_t> kept;
    // A negative limit would turn into a huge size without the clamp.
    kept.reserve(static_cast<std::size_t>(std::max(limit, 0)));
    std::int32_t token = sampleNext();
    while (!format_.endsAnswer(token) && static_cast<std::int32_t>(kept.size()) < limit) {
        // Looked at once per step, so a running decode is left to `abort`; the tokens kept so far
        // are not returned.
        if (stop.stop_requested()) {
            return std::unexpected(LlamaContextError::of(LlamaContextError::Case::cancelled));
        }
        // Kept before it is decoded, so `kept` runs one token ahead of the memory until the decode
        // below succeeds.
        kept.push_back(token);
        if (request.observer && request.observer->willDecodeToken) {
            request.observer->willDecodeToken(static_cast<std::int32_t>(kept.size()));
        }
        if (static_cast<std::int32_t>(kept.size()) == limit) {
            // Nothing may follow the last token the limit allows, so it is
            // not decoded.
            break;
        }
        if (request.beforeDecode) {
            request.beforeDecode();
        }
        // With a limit of 100 and 97 tokens kept, the room is 3: a fully accepted draft reaches
        // the limit exactly and the loop ends.
        const std::vector<std::int32_t> draft =
            propose(step, kept, static_cast<std::size_t>(limit) - kept.size());
        if (!draft.empty()) {
            auto next = decodeDraft(step, token, draft, kept);
            if (!next) {
                return std::unexpected(next.error());
            }
            token = *next;
            continue;
        }
        // Also reached when a draft was wanted but none was found; such steps count towards the
        // next probe.
        step.length->single();
        ++figures.decodes;
        if (auto error = abort.decodeError(llama_decode(context_, llama_batch_get_one(&token, 1)),
                                           LlamaContextError::Case::generateDecode)) {
            return std::unexpected(*error);
        }
        memory.append({&token, 1});
        step.tell();
        token = sampleNext();
    }
    return kept;
}

std::vector<std::int32_t> LlamaGenerator::propose(Step& step, std::span<const std::int32_t> kept,
                                                  std::size_t room) {
    const LlamaDrafting& drafting = step.request.drafting;
    // A draft from a sure match is priced by how such drafts fared, the
    // others by how theirs did; so the lookup proposes first and the length
    // is chosen after. Another proposer is asked for the length chosen.
    step.length = &record_->length;
    std::vector<std::int32_t> draft;
    if (drafting.proposer) {
        // At length 0 the proposer is not called at all.
        if (const std::size_t length = step.length->next(); length > 0) {
            draft = drafting.proposer(kept, std::min(length, room));
        }
    } else if (drafting.longest > 0) {
        // Asked for the full length, since `matched` tells only after the lookup which policy
        // applies.
        draft = step.lookup.propose(kept, std::min(drafting.longest, room));
        if (step.lookup.matched() >= LlamaPromptLookup::sureKey) {
            step.length = &record_->sure;
        }
        // Only ever shortens: 12 proposed tokens at a length of 5 leave 5, and a length of 0
        // empties the draft, so `generate` decodes one token.
        draft.resize(std::min(draft.size(), step.length->next()));
    }
    draft.resize(std::min(draft.size(), room));
    // Accepted drafted tokens enter `kept` without passing the loop's end check. Cutting the draft
    // before an end token leaves that token to be drawn as the next one, where the loop sees it
    // and stops.
    draft.erase(std::ranges::find_if(draft, [this](std::int32_t t) { return format_.endsAnswer(t); }),
                draft.end());
    return draft;
}

std::expected<std::int32_t, LlamaContextError>
LlamaGenerator::decodeDraft(Step& step, std::int32_t token, const std::vector<std::int32_t>& draft,
                            std::vector<std::int32_t>& kept) {
    llama_batch& batch = *draftBatch_;
    batch.n_tokens = static_cast<std::int32_t>(draft.size() + 1);
    // The memory does not hold `token` yet, so its size is that token's position: with 100 tokens
    // held and 3 drafted, the batch covers positions 100 to 103.
    const auto depth = static_cast<llama_pos>(step.memory.tokens().size());
    for (std::int32_t i = 0; i < batch.n_tokens; ++i) {
        batch.token[i] = i == 0 ? token : draft[static_cast<std::size_t>(i - 1)];
        batch.pos[i] = depth + i;
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = 0;
        // Every position needs its logits, as each may be the one where the draft fails.
        batch.logits[i] = 1;
    }
    LlamaGenerationFigures& figures = step.figures;
    ++figures.decodes;
    figures.draftedTokens += static_cast<std::int32_t>(draft.size());
    if (auto error =
            step.abort.decodeError(llama_decode(context_, batch), LlamaContextError::Case::generateDecode)) {
        return std::unexpected(*error);
    }
    // Output 0 follows `token`, output 1 follows the first drafted token, and so on. For a draft A
    // B C with draws A then X, one token is accepted and X is next; output 2 is never sampled, so
    // the sampler makes no draw the answer does not use.
    const LlamaDraftVerdict verdict = verifyDraft(
        draft, [this](std::size_t position) { return sampleNext(static_cast<std::int32_t>(position)); });
    const std::span<const std::int32_t> keptDraft(draft.data(), verdict.accepted);
    step.memory.append({&token, 1});
    step.memory.append(keptDraft);
    kept.insert(kept.end(), keptDraft.begin(), keptDraft.end());
    figures.keptDraftTokens += static_cast<std::int32_t>(verdict.accepted);
    // The context has decoded the rejected tokens too. If they cannot be dropped the completion
    // fails, since later decodes would build on them.
    if (verdict.accepted < draft.size() && !step.memory.dropUndecided()) {
        return std::unexpected(LlamaContextError::of(LlamaContextError::Case::generateDecode));
    }
    const std::optional<LlamaDecodeObserver>& observer = step.request.observer;
    if (observer && observer->didCheckDraft) {
        observer->didCheckDraft(static_cast<std::int32_t>(draft.size()),
                                static_cast<std::int32_t>(verdict.accepted));
    }
    // Credits the policy `propose` chose, so sure and ordinary matches learn apart.
    step.length->checked(draft.size(), verdict.accepted);
    step.tell();
    return verdict.next;
}

std::int32_t LlamaGenerator::sampleNext(std::int32_t index) {
    const std::int32_t vocabulary = format_.vocabularySize();
    if (temperature_ <= 0.0f) {
        // Greedy: the most likely token, which every top-p nucleus holds,
        // without the chain's pass over the whole vocabulary for top-p.
        if (const float* logits = llama_get_logits_ith(context_, index)) {
            // Among equal logits the lowest token id wins.
            const auto token =
                static_cast<std::int32_t>(std::max_element(logits, logits + vocabulary) - logits);
            llama_sampler_accept(chain_, token);
            return token;
        }
    }
    // Without `topP_`, or without logits to read, the chain draws instead.
    const float* logits = topP_ ? llama_get_logits_ith(context_, index) : nullptr;
    if (logits == nullptr) {
        return llama_sampler_sample(chain_, context_, index);
    }
    const std::int32_t token = topP_->sample(logits, vocabulary);
    // The chain learns of the token as after its own draw.
    llama_sampler_accept(chain_, token);
    return token;
}

} // namespace wf
