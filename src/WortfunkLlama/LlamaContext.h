#pragma once

#include "WortfunkLlama/LlamaCancellation.h"
#include "WortfunkLlama/LlamaChatFormat.h"
#include "WortfunkLlama/LlamaCompleting.h"
#include "WortfunkLlama/LlamaContextError.h"
#include "WortfunkLlama/LlamaDecodeObserver.h"
#include "WortfunkLlama/LlamaGenerator.h"
#include "WortfunkLlama/LlamaPromptMemory.h"
#include "WortfunkLlama/LlamaPromptStateFile.h"
#include "WortfunkLlama/LlamaThreads.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

struct llama_model;
struct llama_context;

namespace wf {

// One GGUF model loaded in one llama.cpp context: turns a system and a user
// prompt into the model's answer (`complete`), and decodes a system prompt
// ahead of the dictations that will use it (`warmUp`). The prompt's tokens
// are brought into the context's memory by `LlamaPromptMemory` (which keeps
// what earlier prompts share with it), the answer is drawn by
// `LlamaGenerator` (which drafts; src/Layer3/README.md explains how).
// Each completion and warm-up decodes with `LlamaThreads::forModel`'s counts
// at its start (the CPUs free then). A cancelled completion
// (a deadline) keeps what the memory holds of its prompt, so the next one
// with the same system prompt goes on from there; only its answer is
// dropped. After a failed completion the memory is cleared.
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

    // The completion of the two prompts under the chat format, exactly as the
    // model produced it (no trimming). At most `maxOutputTokens` tokens
    // (absent: the sampling's limit; 0 or less: none); the end of generation
    // token is never part of it. The prompt and the limit together must fit
    // the context, else promptDecode.
    std::expected<std::string, LlamaContextError> complete(const std::string& systemPrompt,
                                                           const std::string& userPrompt,
                                                           std::optional<std::int32_t> maxOutputTokens,
                                                           std::stop_token stop = {}) override;
    // `complete` with the figures of the generation (also logged), told to
    // `progress` after every decode.
    std::expected<LlamaCompletion, LlamaContextError>
    completeWithFigures(const std::string& systemPrompt, const std::string& userPrompt,
                        std::optional<std::int32_t> maxOutputTokens, std::stop_token stop = {},
                        const LlamaFiguresProgress& progress = {}) override;

    // How many tokens every prompt with this system prompt starts with (the
    // part a warm-up decodes); absent when it cannot be tokenised.
    std::optional<std::size_t> systemPromptTokens(const std::string& systemPrompt) const;
    // The same count from the model file's vocabulary alone, without loading
    // its weights (so before a load is decided on); absent when the file is no
    // GGUF file, its vocabulary cannot be read or the prompt not tokenised.
    // Blocks for the vocabulary's read (a fraction of a second for a large one).
    static std::optional<std::size_t> systemPromptTokensInFile(const std::string& modelPath,
                                                               const std::string& systemPrompt);

    // Decodes the part every prompt with this system prompt starts with (the
    // chat format up to the user's turn) into the memory, unless it is there
    // already, so the next completion decodes only the dictation. Runs under
    // the completion lock, in pieces of `LlamaPromptMemory::pieceTokens`: a
    // completion that arrives meanwhile stops it after the current piece and
    // goes on from what it decoded, never waiting for more than one piece and
    // never decoding the same tokens twice. A warm-up stopped before it
    // begins, or one that finds a completion waiting, leaves the memory as it
    // is. Returns how many of its tokens the memory now holds (0 after a
    // failed decode, which clears the memory).
    void warm(const std::string& systemPrompt, std::stop_token stop) override;
    std::size_t warmUp(const std::string& systemPrompt, const std::stop_token& stop = {});

    // Keeps the system prompt's part on disk in `folder` (LlamaPromptStateFile,
    // keyed by this model file, `library` and the context size): a warm-up
    // that finds the part neither in the memory nor saved decodes it and then
    // saves it (the file is written after the completion lock is released);
    // one that finds it in the memory unsaved (a completion decoded it) saves
    // it. A warm-up, and a completion that would decode the part, first
    // restores a saved one. A file that does not fit is never restored.
    void keepPromptStateIn(const std::string& folder,
                           const std::string& library = LlamaPromptStateFile::libraryIdentity());

private:
    friend class LlamaContextTestSeam;

    struct Completion;

    LlamaContext(llama_model* model, llama_context* context, const Sampling& sampling, std::string modelPath);

    // The counts for a completion or warm-up starting now.
    LlamaThreads threadsNow();
    // The counts llama.cpp holds now: the prompt's (batches) and the answer's.
    std::pair<std::int32_t, std::int32_t> threadsInUse();

    std::expected<std::string, LlamaContextError> run(Completion& completion);
    // The steps of `run`.
    std::optional<LlamaContextError> tokenizePrompt(Completion& completion) const;
    std::optional<LlamaContextError> decodePrompt(Completion& completion, const LlamaAbortScope& abort);
    LlamaGenerator::Request generationRequest(Completion& completion);
    void savePromptState(const std::vector<std::int32_t>& part, const std::vector<std::uint8_t>& state);

    llama_model* model_;
    llama_context* context_;
    Sampling sampling_;
    std::string modelPath_;
    std::uintmax_t modelBytes_ = 0;
    LlamaChatFormat format_;
    // Guarded by completionMutex_.
    LlamaPromptMemory memory_;
    LlamaGenerator generator_;

    std::mutex completionMutex_; // one completion or warm-up at a time
    std::atomic<int> waitingCompletions_{0};
    std::mutex settingsMutex_; // the observer, the drafting and fixed thread counts
    std::optional<LlamaThreads> fixedThreads_;
    std::optional<LlamaDecodeObserver> observer_;
    LlamaDrafting drafting_;
};

} // namespace wf
