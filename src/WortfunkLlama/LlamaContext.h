#pragma once

#include "WortfunkLlama/LlamaCancellation.h"
#include "WortfunkLlama/LlamaCompleting.h"
#include "WortfunkLlama/LlamaContextError.h"
#include "WortfunkLlama/LlamaDecodeObserver.h"
#include "WortfunkLlama/LlamaDraft.h"
#include "WortfunkLlama/LlamaPromptStateFile.h"
#include "WortfunkLlama/LlamaTopPSampler.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

struct llama_model;
struct llama_context;
struct llama_vocab;
struct llama_sampler;
struct llama_batch;

namespace wf {

// One GGUF model in one llama.cpp context with one sampler chain (top-p,
// temperature, seeded distribution); where the settings allow,
// `LlamaTopPSampler` draws the same tokens without the chain's full sort.
// Each completion starts from a reset sampler. The context decodes with
// `LlamaThreads::forModel`. The memory keeps the tokens of the previous
// completion: a new prompt decodes only what follows the longest prefix it shares with them (the
// system prompt, as long as settings and lexicon stay the same), and the rest
// is dropped from the memory first. The answer is the one a cleared memory
// would give. A cancelled completion (a deadline) keeps what the memory holds
// of its prompt, so the next one with the same system prompt goes on from
// there; only its answer is dropped. After a failed completion the memory is
// cleared.
//
// One more system prompt's part is kept aside (its state copied out of the
// memory), so two prompts in turn both stay decoded: the plain one and the
// one adapted to each dictation, whose tokens the next adapted prompt shares
// up to the first that depends on the dictation. A completion or warm-up
// whose prompt leaves the memory's part keeps that part aside when nothing is
// kept yet; a prompt that shares more with the part aside than with the
// memory exchanges the two (the memory's part goes aside), so only what
// follows is decoded.
//
// Generation drafts: the tokens that may come next are looked up in the
// prompt (the user's text first, then the whole prompt) and in the answer so
// far (`LlamaPromptLookup`), and decoded together
// with the token just drawn, in one batch; each drafted token is kept while
// the model's own draw at its position gives it (`verifyDraft`), the first
// other draw ends the batch, and the memory drops the drafted tokens after it.
// Every token is drawn by the one sampler, one draw per position, so an answer
// comes from the same distribution as one token per decode, and for the same
// logits it is the same answer. How many tokens a step drafts is
// `LlamaDraftLength`'s choice, by what the completion's drafts kept so far
// and what a longer decode costs: the fixed estimate, or the curve
// `measureDecodeCost` measured on this machine once it has run (the backend
// does not run it yet: in the drafting benchmark drafts priced by the
// measured curve paid less than by the estimate);
// without a match, or when no draft pays, a step decodes one token, as
// without drafting.
//
// Threads: `create` runs on the caller's thread (the backend uses its load
// queue) and blocks for the whole load. `complete` may be called from any
// thread; calls run one at a time and block their caller for the whole
// generation. The caller's stop token aborts a running decode through
// llama.cpp's abort callback and is checked between tokens.
class LlamaContext final : public LlamaCompleting {
public:
    struct Sampling {
        float temperature = 0.1f;
        float topP = 0.9f;
        std::uint32_t seed = 42;
        std::int32_t contextSize = 4096; // tokens; also the batch size
        std::int32_t maxOutputTokens = 512;

        // temperature 0.1, top-p 0.9, seed 42, context 4096, output limit 512.
        static Sampling defaults() { return {}; }
        // `defaults()` with a context of 4096 tokens above 8 GiB of physical
        // memory and 2048 at or below it.
        static Sampling qwen3Smoothing(std::int64_t physicalMemoryBytes);

        bool operator==(const Sampling&) const = default;
    };

    // Loads the model. A file that is missing or is no GGUF file, or that
    // llama.cpp cannot load, gives modelNotReady; a load whose cancellation
    // is set before it ends gives cancelled. Runs llama_backend_init once per
    // process before the first load.
    static std::expected<std::shared_ptr<LlamaContext>, LlamaContextError>
    create(const std::string& modelPath, const Sampling& sampling = Sampling::defaults(),
           bool useMlock = false, bool useMmap = true,
           std::shared_ptr<LlamaCancellation> cancellation = nullptr);

    ~LlamaContext() override;
    LlamaContext(const LlamaContext&) = delete;
    LlamaContext& operator=(const LlamaContext&) = delete;

    const Sampling& sampling() const { return sampling_; }

    // Replaces the observer; an empty optional removes it. Takes effect with
    // the next completion.
    void setDecodeObserver(std::optional<LlamaDecodeObserver> observer);

    // The completion of the two prompts under the ChatML chat format, exactly
    // as the model produced it (no trimming). At most `maxOutputTokens`
    // tokens (absent: the sampling's limit; 0 or less: none); the end of
    // generation token is never part of it. The prompt and the limit together
    // must fit the context, else promptDecode.
    std::expected<std::string, LlamaContextError> complete(const std::string& systemPrompt,
                                                           const std::string& userPrompt,
                                                           std::optional<std::int32_t> maxOutputTokens,
                                                           std::stop_token stop = {}) override;
    // `complete` with the figures of the generation (also logged).
    std::expected<LlamaCompletion, LlamaContextError>
    completeWithFigures(const std::string& systemPrompt, const std::string& userPrompt,
                        std::optional<std::int32_t> maxOutputTokens, std::stop_token stop = {}) override;

    // Decodes the part every prompt with this system prompt starts with (the
    // chat format up to the user's turn) into the memory, unless it is there
    // already, so the next completion decodes only the dictation. Runs under
    // the completion lock, in batches of `warmUpBatch` tokens: a completion
    // that arrives meanwhile stops it after the current batch and goes on from
    // what it decoded, never waiting for more than one batch and never
    // decoding the same tokens twice. A warm-up stopped before it begins, or
    // one that finds a completion waiting, leaves the memory as it is. Returns
    // how many of its tokens the memory now holds (0 after a failed decode,
    // which clears the memory).
    void warm(const std::string& systemPrompt, std::stop_token stop) override;
    std::size_t warmUp(const std::string& systemPrompt, const std::stop_token& stop = {});
    static constexpr std::int32_t warmUpBatch = 64;

    // Keeps the system prompt's part on disk in `folder` (LlamaPromptStateFile,
    // keyed by this model file, `library` and the context size): a warm-up
    // that finds the part neither in the memory nor saved decodes it and then
    // saves it (the file is written after the completion lock is released);
    // one that finds it in the memory unsaved (a completion decoded it) saves
    // it. A warm-up, and a completion that would decode the part, first
    // restores a saved one. A file that does not fit is never restored.
    void keepPromptStateIn(const std::string& folder,
                           const std::string& library = LlamaPromptStateFile::libraryIdentity());

    // At most this many drafted tokens go into one decode; 0 turns drafting
    // off. Values are clamped to [0, draftCapacity]. Takes effect with the
    // next completion.
    static constexpr std::int32_t draftCapacity = 16;
    void setMaxDraftTokens(std::int32_t count);
    // What a decode of the drawn token and 1, 4, 8 and 16 drafted ones costs
    // against one of a single token, at the depth the memory holds (after a
    // warm-up: the system prompt's part), which drafting then prices its
    // decodes by. Known after the first call: from this context's earlier
    // measurement, else (with `keepPromptStateIn`) from the file beside the
    // saved prompt state when it was measured for `decodeCostKey()`, else
    // measured now (a few decodes of up to 17 tokens) and saved there. Under
    // the completion lock: a completion that arrives meanwhile, or `stop`,
    // ends the measurement after the current decode without a result, and
    // the next call measures again. Absent: not measured (nothing in the
    // memory, a recurrent model, stopped or failed); drafting then prices by
    // the fallback.
    std::optional<LlamaDecodeCost> measureDecodeCost(const std::stop_token& stop = {});
    // The model file, the library and kernels, the CPU and the thread counts
    // a measured cost is valid for.
    std::string decodeCostKey() const;
    // Proposes drafts in place of the prompt lookup: given the answer's
    // tokens so far, at most `max` tokens that may follow (more are cut, an
    // end-of-generation token ends the draft). Empty function: the lookup.
    // Each completion chooses its draft lengths going on from how drafts
    // fared in the completions before it; a proposer set (even the same
    // again), another draft limit or another decode cost starts that anew.
    using DraftProposer =
        std::function<std::vector<std::int32_t>(std::span<const std::int32_t> generated, std::size_t max)>;
    void setDraftProposer(DraftProposer proposer);

private:
    LlamaContext(llama_model* model, llama_context* context, const llama_vocab* vocab, llama_sampler* sampler,
                 const Sampling& sampling, std::string modelPath);

    std::expected<std::string, LlamaContextError>
    run(const std::string& systemPrompt, const std::string& userPrompt,
        std::optional<std::int32_t> maxOutputTokens, const std::stop_token& stop,
        LlamaCancellation& cancellation, LlamaGenerationFigures& figures);
    std::expected<std::string, LlamaContextError> applyChatTemplate(const std::string& system,
                                                                    const std::string& user) const;
    std::expected<std::vector<std::int32_t>, LlamaContextError> tokenize(const std::string& text,
                                                                         bool addSpecial) const;
    std::expected<std::string, LlamaContextError> detokenize(const std::vector<std::int32_t>& tokens) const;
    // Drops from the memory everything after the prefix `prompt` shares with
    // `cached_` (at most all but its last token) and returns that prefix's length.
    std::size_t reusePromptPrefix(const std::vector<std::int32_t>& prompt);
    void forgetPromptCache();
    // After a cancelled completion of `prompt`: keeps the part of it the
    // memory holds (whatever the cut decode left) and drops the rest, the
    // answer included; clears the memory where that cannot be known.
    void keepDecodedPrompt(const std::vector<std::int32_t>& prompt, std::size_t partLength);
    // The tokens every prompt with this system prompt starts with.
    std::expected<std::vector<std::int32_t>, LlamaContextError>
    systemPromptPart(const std::string& systemPrompt) const;
    // Replaces the memory with the saved state of `part`; false (memory
    // cleared) when there is none or the library refuses it.
    bool restorePromptState(const std::vector<std::int32_t>& part);
    // The memory's state of `part` (all it holds) when it is not saved yet.
    std::optional<std::vector<std::uint8_t>> unsavedPromptState(const std::vector<std::int32_t>& part);
    void savePromptState(const std::vector<std::int32_t>& part, const std::vector<std::uint8_t>& state);
    // The token drawn from the logits of the last decode's output `index`
    // (-1: its last token).
    std::int32_t sampleNext(std::int32_t index = -1);
    // Before `prompt` is decoded: keeps the memory's system prompt part aside
    // or exchanges it with the one aside (see the class comment).
    void switchPromptParts(const std::vector<std::int32_t>& prompt);
    // Replaces the memory with `state`, the state of `part`; false (memory
    // cleared) when the library refuses it.
    bool loadPartState(const std::vector<std::int32_t>& part, const std::vector<std::uint8_t>& state);
    // Times decodes after the memory's tokens (dropped again after each).
    std::optional<LlamaDecodeCost> timeDecodes(const std::stop_token& stop);

    llama_model* model_;
    llama_context* context_;
    const llama_vocab* vocab_;
    llama_sampler* sampler_;
    std::unique_ptr<LlamaTopPSampler> topP_; // absent: the chain samples
    Sampling sampling_;
    // The tokens whose state the memory holds, in position order (prompt and
    // decoded answer of the previous completion). Guarded by completionMutex_.
    std::vector<std::int32_t> cached_;
    // How many of cached_'s first tokens are its prompt's system part.
    std::size_t cachedPart_ = 0;
    // The system prompt part kept aside and its state; both empty: none.
    // Guarded by completionMutex_.
    std::vector<std::int32_t> asidePart_;
    std::vector<std::uint8_t> asideState_;
    std::string modelPath_;
    // Guarded by completionMutex_: where the system prompt's part is kept, and
    // the part whose state that file holds (empty: none known).
    std::optional<LlamaPromptStateFile> stateFile_;
    std::vector<std::int32_t> savedPart_;
    // Guarded by completionMutex_: the measured decode cost and its key.
    std::optional<LlamaDecodeCost> decodeCost_;
    std::string decodeCostKey_;
    // Guarded by completionMutex_: how drafts fared in the completions so
    // far, which the next one goes on from while the drafting stays the same
    // (the proposer, the draft limit and the cost curve).
    struct DraftRecord {
        std::uint64_t proposals = 0; // draftProposals_ when it began
        std::size_t longest = 0;
        LlamaDecodeCost cost;
        LlamaDraftLength length;
        // For drafts from a sure match of the lookup.
        LlamaDraftLength sure;
    };
    std::optional<DraftRecord> draftRecord_;

    std::mutex completionMutex_; // one completion or warm-up at a time
    std::atomic<int> waitingCompletions_{0};
    std::mutex observerMutex_; // also guards the drafting settings
    std::optional<LlamaDecodeObserver> observer_;
    std::int32_t maxDraftTokens_ = draftCapacity;
    DraftProposer draftProposer_;
    std::uint64_t draftProposals_ = 0; // proposers set so far
    // Room for the drawn token and a full draft; used under the completion lock.
    std::unique_ptr<llama_batch> draftBatch_;
};

} // namespace wf
