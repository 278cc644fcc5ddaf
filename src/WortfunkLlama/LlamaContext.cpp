#include "WortfunkLlama/LlamaContext.h"

#include "Platform/GgmlCpuBackend.h"
#include "WortfunkLlama/LlamaLog.h"
#include "WortfunkLlama/LlamaThreads.h"

#include <llama.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string_view>

namespace wf {

namespace {

constexpr std::int32_t abortedDecode = 2;

void forwardLlamaLog(ggml_log_level level, const char* text, void*) {
    if (text == nullptr) {
        return;
    }
    std::string_view line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return;
    }
    LlamaLog::Level mapped = LlamaLog::Level::debug;
    switch (level) {
    case GGML_LOG_LEVEL_INFO:
        mapped = LlamaLog::Level::info;
        break;
    case GGML_LOG_LEVEL_WARN:
        mapped = LlamaLog::Level::warning;
        break;
    case GGML_LOG_LEVEL_ERROR:
        mapped = LlamaLog::Level::error;
        break;
    default:
        break;
    }
    LlamaLog::write(mapped, line);
}

void initialiseBackendOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        llama_log_set(forwardLlamaLog, nullptr);
        const GgmlCpuBackend& cpu = GgmlCpuBackend::load();
        LlamaLog::write(cpu.loaded ? LlamaLog::Level::info : LlamaLog::Level::error,
                        cpu.loaded ? "ggml CPU backend: " + cpu.variant
                                   : "ggml CPU backend: none could be loaded from " + cpu.folder);
        llama_backend_init();
        LlamaLog::write(LlamaLog::Level::info, "llama backend initialised");
    });
}

// A GGUF file starts with the four bytes "GGUF"; nothing else is handed to
// llama.cpp (ggml may assert on files of other formats).
bool looksLikeGguf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "GGUF";
}

// Locking a model needs RLIMIT_MEMLOCK to cover it; usually it is far below
// a model's size and llama.cpp then goes on without the lock. Say so once.
void warnIfModelCannotBeLocked(const std::string& path) {
    static std::atomic<bool> warned{false};
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || static_cast<std::uintmax_t>(limit.rlim_cur) >= size || warned.exchange(true)) {
        return;
    }
    LlamaLog::write(LlamaLog::Level::warning,
                    "memory priority: the model could not be locked into memory (RLIMIT_MEMLOCK " +
                        std::to_string(limit.rlim_cur) + " bytes < model " + std::to_string(size) +
                        " bytes); loading it unlocked");
}

bool keepLoading(float, void* userData) {
    return !LlamaCancellation::isCancelled(userData);
}

bool abortRequested(void* userData) {
    return LlamaCancellation::isCancelled(userData);
}

} // namespace

LlamaContext::Sampling LlamaContext::Sampling::qwen3Smoothing(std::int64_t physicalMemoryBytes) {
    constexpr std::int64_t eightGiB = 8LL * 1024 * 1024 * 1024;
    Sampling sampling = defaults();
    sampling.contextSize = physicalMemoryBytes > eightGiB ? 4096 : 2048;
    return sampling;
}

std::expected<std::shared_ptr<LlamaContext>, LlamaContextError>
LlamaContext::create(const std::string& modelPath, const Sampling& sampling, bool useMlock, bool useMmap,
                     std::shared_ptr<LlamaCancellation> cancellation) {
    using Case = LlamaContextError::Case;
    initialiseBackendOnce();
    const auto cancelled = [&] { return cancellation && cancellation->isCancelled(); };
    if (cancelled()) {
        return std::unexpected(LlamaContextError::of(Case::cancelled));
    }
    if (!looksLikeGguf(modelPath)) {
        return std::unexpected(LlamaContextError::of(Case::modelNotReady));
    }
    if (useMlock) {
        warnIfModelCannotBeLocked(modelPath);
    }

    llama_model_params modelParams = llama_model_default_params();
    modelParams.n_gpu_layers = 999;
    // This llama.cpp names the two switches as one load mode.
    modelParams.load_mode = useMlock ? (useMmap ? LLAMA_LOAD_MODE_MMAP_MLOCK : LLAMA_LOAD_MODE_MLOCK)
                                     : (useMmap ? LLAMA_LOAD_MODE_MMAP : LLAMA_LOAD_MODE_NONE);
    if (cancellation) {
        modelParams.progress_callback = keepLoading;
        modelParams.progress_callback_user_data = cancellation.get();
    }
    llama_model* model = llama_model_load_from_file(modelPath.c_str(), modelParams);
    if (model == nullptr) {
        return std::unexpected(LlamaContextError::of(cancelled() ? Case::cancelled : Case::modelNotReady));
    }
    if (cancelled()) {
        llama_model_free(model);
        return std::unexpected(LlamaContextError::of(Case::cancelled));
    }

    llama_context_params contextParams = llama_context_default_params();
    contextParams.n_ctx = static_cast<std::uint32_t>(sampling.contextSize);
    contextParams.n_batch = static_cast<std::uint32_t>(sampling.contextSize);
    std::error_code sizeError;
    const auto modelBytes = std::filesystem::file_size(modelPath, sizeError);
    const LlamaThreads threads = LlamaThreads::forModel(sizeError ? 0 : modelBytes);
    contextParams.n_threads = threads.generation;
    contextParams.n_threads_batch = threads.prompt;
    llama_context* context = llama_init_from_model(model, contextParams);
    if (context == nullptr) {
        llama_model_free(model);
        return std::unexpected(LlamaContextError::initFailed("llama_init_from_model"));
    }
    const llama_vocab* vocab = llama_model_get_vocab(model);
    if (vocab == nullptr) {
        llama_free(context);
        llama_model_free(model);
        return std::unexpected(LlamaContextError::initFailed("llama_model_get_vocab"));
    }
    llama_sampler* sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
    if (sampler == nullptr) {
        llama_free(context);
        llama_model_free(model);
        return std::unexpected(LlamaContextError::initFailed("llama_sampler_chain_init"));
    }
    llama_sampler_chain_add(sampler, llama_sampler_init_top_p(sampling.topP, 1));
    llama_sampler_chain_add(sampler, llama_sampler_init_temp(sampling.temperature));
    llama_sampler_chain_add(sampler, llama_sampler_init_dist(sampling.seed));
    return std::shared_ptr<LlamaContext>(
        new LlamaContext(model, context, vocab, sampler, sampling, modelPath));
}

LlamaContext::LlamaContext(llama_model* model, llama_context* context, const llama_vocab* vocab,
                           llama_sampler* sampler, const Sampling& sampling, std::string modelPath)
    : model_(model)
    , context_(context)
    , vocab_(vocab)
    , sampler_(sampler)
    , sampling_(sampling)
    , modelPath_(std::move(modelPath)) {
    if (LlamaTopPSampler::handles(sampling.topP, sampling.temperature, sampling.seed)) {
        topP_ = std::make_unique<LlamaTopPSampler>(sampling.topP, sampling.temperature, sampling.seed);
    }
    draftBatch_ = std::make_unique<llama_batch>(llama_batch_init(draftCapacity + 1, 0, 1));
}

LlamaContext::~LlamaContext() {
    llama_batch_free(*draftBatch_);
    llama_sampler_free(sampler_);
    llama_free(context_);
    llama_model_free(model_);
}

void LlamaContext::setDecodeObserver(std::optional<LlamaDecodeObserver> observer) {
    std::lock_guard lock(observerMutex_);
    observer_ = std::move(observer);
}

void LlamaContext::setMaxDraftTokens(std::int32_t count) {
    std::lock_guard lock(observerMutex_);
    maxDraftTokens_ = std::clamp(count, 0, draftCapacity);
}

void LlamaContext::setDraftProposer(DraftProposer proposer) {
    std::lock_guard lock(observerMutex_);
    draftProposer_ = std::move(proposer);
    ++draftProposals_;
}

std::expected<std::string, LlamaContextError>
LlamaContext::complete(const std::string& systemPrompt, const std::string& userPrompt,
                       std::optional<std::int32_t> maxOutputTokens, std::stop_token stop) {
    auto completion = completeWithFigures(systemPrompt, userPrompt, maxOutputTokens, std::move(stop));
    if (!completion) {
        return std::unexpected(completion.error());
    }
    return std::move(completion->text);
}

std::expected<LlamaCompletion, LlamaContextError>
LlamaContext::completeWithFigures(const std::string& systemPrompt, const std::string& userPrompt,
                                  std::optional<std::int32_t> maxOutputTokens, std::stop_token stop) {
    // A running warm-up sees this and stops after its current batch.
    waitingCompletions_.fetch_add(1);
    std::unique_lock lock(completionMutex_);
    waitingCompletions_.fetch_sub(1);
    // Each completion has its own flag, so a cancelled one leaves the next alone.
    LlamaCancellation cancellation;
    std::stop_callback onStop(stop, [&cancellation] { cancellation.cancel(); });
    LlamaGenerationFigures figures;
    auto text = run(systemPrompt, userPrompt, maxOutputTokens, stop, cancellation, figures);
    LlamaLog::write(LlamaLog::Level::debug, std::string(text ? "generation: " : "generation (cut): ") +
                                                std::to_string(figures.draftedTokens) + " tokens drafted, " +
                                                std::to_string(figures.keptDraftTokens) + " kept, " +
                                                std::to_string(figures.decodes) + " decodes, " +
                                                std::to_string(figures.generationMs) + " ms");
    if (!text) {
        return std::unexpected(text.error());
    }
    return LlamaCompletion{std::move(*text), figures};
}

std::expected<std::string, LlamaContextError>
LlamaContext::run(const std::string& systemPrompt, const std::string& userPrompt,
                  std::optional<std::int32_t> maxOutputTokens, const std::stop_token& stop,
                  LlamaCancellation& cancellation, LlamaGenerationFigures& figures) {
    using Case = LlamaContextError::Case;
    const auto fail = [](Case c) { return std::unexpected(LlamaContextError::of(c)); };
    // A failed completion may leave a half-decoded prompt or answer in the
    // memory: it is cleared whole, and the next completion starts cold. A
    // cancelled one (a deadline, mostly) keeps what it decoded of its prompt,
    // so the next dictation does not pay for it again and run into the same
    // deadline; one cancelled before its prompt was known leaves the memory
    // as it was.
    struct CacheGuard {
        LlamaContext& owner;
        const LlamaCancellation& cancellation;
        bool intact = false;
        std::optional<std::vector<std::int32_t>> prompt;
        std::size_t partLength = 0;
        void keep() { intact = true; }
        ~CacheGuard() {
            if (intact) {
                return;
            }
            if (!cancellation.isCancelled()) {
                owner.forgetPromptCache();
            } else if (prompt) {
                owner.keepDecodedPrompt(*prompt, partLength);
            }
        }
    } cacheIntact{*this, cancellation, false, std::nullopt, 0};
    if (stop.stop_requested()) {
        return fail(Case::cancelled);
    }
    const std::int32_t limit = maxOutputTokens.value_or(sampling_.maxOutputTokens);
    auto prompt = applyChatTemplate(systemPrompt, userPrompt);
    if (!prompt) {
        return std::unexpected(prompt.error());
    }
    auto tokens = tokenize(*prompt, true);
    if (!tokens) {
        return std::unexpected(tokens.error());
    }
    llama_sampler_reset(sampler_);
    if (topP_) {
        topP_->reset();
    }
    const auto promptCount = static_cast<std::int64_t>(tokens->size());
    if (promptCount > sampling_.contextSize ||
        promptCount + std::max<std::int64_t>(limit, 0) > sampling_.contextSize) {
        return fail(Case::promptDecode);
    }
    const auto part = systemPromptPart(systemPrompt);
    const std::size_t partLength =
        part ? static_cast<std::size_t>(std::ranges::mismatch(*part, *tokens).in1 - part->begin()) : 0;
    switchPromptParts(*tokens);
    cacheIntact.prompt = *tokens;
    cacheIntact.partLength = partLength;
    std::size_t reused = reusePromptPrefix(*tokens);
    if (stateFile_) {
        // A saved system prompt part that covers more than the memory does.
        const bool restored =
            part && part->size() < tokens->size() &&
            static_cast<std::size_t>(std::ranges::mismatch(*part, *tokens).in1 - part->begin()) > reused &&
            restorePromptState(*part);
        // A restore replaced the memory; a refused one cleared it.
        if (restored || cached_.size() < reused) {
            reused = reusePromptPrefix(*tokens);
        }
    }
    LlamaLog::write(LlamaLog::Level::debug, "prompt cache: " + std::to_string(reused) + " of " +
                                                std::to_string(tokens->size()) + " prompt tokens reused");
    figures.promptTokens = static_cast<std::int32_t>(tokens->size());
    figures.reusedPromptTokens = static_cast<std::int32_t>(reused);

    std::optional<LlamaDecodeObserver> observer;
    std::size_t maxDraft = 0;
    DraftProposer proposer;
    std::uint64_t proposals = 0;
    {
        std::lock_guard lock(observerMutex_);
        observer = observer_;
        maxDraft = static_cast<std::size_t>(maxDraftTokens_);
        proposer = draftProposer_;
        proposals = draftProposals_;
    }
    // A recurrent state cannot drop the drafted tokens that were not kept.
    llama_memory_t memory = llama_get_memory(context_);
    if (memory == nullptr || llama_model_is_recurrent(model_) || llama_model_is_hybrid(model_)) {
        maxDraft = 0;
    }
    llama_set_abort_callback(context_, abortRequested, &cancellation);
    struct AbortCallbackRemoval {
        llama_context* context;
        ~AbortCallbackRemoval() { llama_set_abort_callback(context, nullptr, nullptr); }
    } removal{context_};

    const auto checkDecode = [this](std::int32_t result, Case failure) -> std::optional<LlamaContextError> {
        if (result == 0) {
            return std::nullopt;
        }
        if (result == abortedDecode) {
            llama_synchronize(context_);
            return LlamaContextError::of(Case::cancelled);
        }
        return LlamaContextError::of(failure);
    };

    if (observer && observer->willDecodePrompt) {
        observer->willDecodePrompt();
    }
    // In pieces of the warm-up's size, so a completion the deadline cuts
    // inside its prompt keeps all but the last piece for the next one (one
    // decode keeps only whole physical batches of 512 tokens, which a slow
    // machine may not finish before the deadline at all).
    std::int32_t promptResult = 0;
    for (std::size_t done = reused; done < tokens->size() && promptResult == 0;) {
        const std::size_t piece = std::min<std::size_t>(warmUpBatch, tokens->size() - done);
        promptResult = llama_decode(
            context_, llama_batch_get_one(tokens->data() + done, static_cast<std::int32_t>(piece)));
        done += piece;
    }
    if (observer && observer->didDecodePrompt) {
        observer->didDecodePrompt(promptResult);
    }
    if (auto error = checkDecode(promptResult, Case::promptDecode)) {
        return std::unexpected(*error);
    }

    LlamaPromptLookup lookup;
    if (maxDraft > 0 && !proposer) {
        std::vector<LlamaPromptLookup::Source> sources;
        if (auto user = tokenize(userPrompt, false)) {
            sources.push_back({std::move(*user), 1});
        }
        sources.push_back({*tokens, 2});
        lookup = LlamaPromptLookup(std::move(sources));
    }
    cached_ = std::move(*tokens);
    cachedPart_ = partLength;

    std::vector<std::int32_t> kept;
    kept.reserve(static_cast<std::size_t>(std::max(limit, 0)));
    // Drafts fare much alike from one dictation to the next, so a completion
    // goes on from how they fared in the one before with the same drafting,
    // instead of learning again from a cautious start which lengths pay.
    const LlamaDecodeCost cost = decodeCost_.value_or(LlamaDecodeCost{});
    if (!draftRecord_ || draftRecord_->proposals != proposals || draftRecord_->longest != maxDraft ||
        draftRecord_->cost != cost) {
        draftRecord_.emplace(proposals, maxDraft, cost, LlamaDraftLength(maxDraft, cost),
                             LlamaDraftLength(maxDraft, cost, LlamaDraftLength::surePrior));
    }
    const auto generationStart = std::chrono::steady_clock::now();
    struct GenerationClock {
        LlamaGenerationFigures& figures;
        std::chrono::steady_clock::time_point start;
        ~GenerationClock() {
            figures.generationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
        }
    } generationClock{figures, generationStart};
    llama_token token = sampleNext();
    while (!llama_vocab_is_eog(vocab_, token) && static_cast<std::int32_t>(kept.size()) < limit) {
        if (stop.stop_requested()) {
            return fail(Case::cancelled);
        }
        kept.push_back(token);
        if (observer && observer->willDecodeToken) {
            observer->willDecodeToken(static_cast<std::int32_t>(kept.size()));
        }
        if (static_cast<std::int32_t>(kept.size()) == limit) {
            // Nothing may follow the last token the limit allows, so it is
            // not decoded.
            break;
        }
        std::vector<std::int32_t> draft;
        const std::size_t room = static_cast<std::size_t>(limit) - kept.size();
        // A draft from a sure match is priced by how such drafts fared, the
        // others by how theirs did; so the lookup proposes first and the
        // length is chosen after. Another proposer is asked for the length
        // chosen.
        LlamaDraftLength* draftLength = &draftRecord_->length;
        if (proposer) {
            if (const std::size_t length = draftLength->next(); length > 0) {
                draft = proposer(kept, std::min(length, room));
            }
        } else if (maxDraft > 0) {
            draft = lookup.propose(kept, std::min(maxDraft, room));
            if (lookup.matched() >= LlamaPromptLookup::sureKey) {
                draftLength = &draftRecord_->sure;
            }
            draft.resize(std::min(draft.size(), draftLength->next()));
        }
        if (!draft.empty()) {
            draft.resize(std::min(draft.size(), room));
            const auto end = std::ranges::find_if(draft, [this](std::int32_t t) {
                return llama_vocab_is_eog(vocab_, t) || t < 0 || t >= llama_vocab_n_tokens(vocab_);
            });
            draft.erase(end, draft.end());
        }
        if (draft.empty()) {
            draftLength->single();
            ++figures.decodes;
            if (auto error = checkDecode(llama_decode(context_, llama_batch_get_one(&token, 1)),
                                         Case::generateDecode)) {
                return std::unexpected(*error);
            }
            cached_.push_back(token);
            token = sampleNext();
            continue;
        }

        llama_batch& batch = *draftBatch_;
        batch.n_tokens = static_cast<std::int32_t>(draft.size() + 1);
        for (std::int32_t i = 0; i < batch.n_tokens; ++i) {
            batch.token[i] = i == 0 ? token : draft[static_cast<std::size_t>(i - 1)];
            batch.pos[i] = static_cast<llama_pos>(cached_.size()) + i;
            batch.n_seq_id[i] = 1;
            batch.seq_id[i][0] = 0;
            batch.logits[i] = 1;
        }
        ++figures.decodes;
        figures.draftedTokens += static_cast<std::int32_t>(draft.size());
        if (auto error = checkDecode(llama_decode(context_, batch), Case::generateDecode)) {
            return std::unexpected(*error);
        }
        const LlamaDraftVerdict verdict = verifyDraft(
            draft, [this](std::size_t position) { return sampleNext(static_cast<std::int32_t>(position)); });
        const auto keptDraft = draft.begin() + static_cast<std::ptrdiff_t>(verdict.accepted);
        cached_.push_back(token);
        cached_.insert(cached_.end(), draft.begin(), keptDraft);
        kept.insert(kept.end(), draft.begin(), keptDraft);
        figures.keptDraftTokens += static_cast<std::int32_t>(verdict.accepted);
        if (verdict.accepted < draft.size() &&
            !llama_memory_seq_rm(memory, 0, static_cast<llama_pos>(cached_.size()), -1)) {
            return fail(Case::generateDecode);
        }
        if (observer && observer->didCheckDraft) {
            observer->didCheckDraft(static_cast<std::int32_t>(draft.size()),
                                    static_cast<std::int32_t>(verdict.accepted));
        }
        draftLength->checked(draft.size(), verdict.accepted);
        token = verdict.next;
    }
    auto text = detokenize(kept);
    if (text) {
        cacheIntact.keep();
    }
    return text;
}

void LlamaContext::warm(const std::string& systemPrompt, std::stop_token stop) {
    warmUp(systemPrompt, stop);
}

std::size_t LlamaContext::warmUp(const std::string& systemPrompt, const std::stop_token& stop) {
    std::unique_lock lock(completionMutex_);
    auto part = systemPromptPart(systemPrompt);
    if (!part || static_cast<std::int64_t>(part->size()) >= sampling_.contextSize) {
        return 0;
    }
    std::vector<std::int32_t>& tokens = *part;
    const auto held = static_cast<std::size_t>(std::ranges::mismatch(tokens, cached_).in1 - tokens.begin());
    if (held < tokens.size() && (stop.stop_requested() || waitingCompletions_.load() > 0)) {
        // Stopped before it began: the memory stays as it is for the
        // completion that comes next.
        return held;
    }
    tokens.push_back(0); // reusePromptPrefix keeps all but the last token
    switchPromptParts(tokens);
    std::size_t done = reusePromptPrefix(tokens);
    tokens.pop_back();
    if (done < tokens.size() && stateFile_) {
        done = restorePromptState(tokens) ? tokens.size() : std::min(done, cached_.size());
    }
    LlamaCancellation cancellation;
    std::stop_callback onStop(stop, [&cancellation] { cancellation.cancel(); });
    llama_set_abort_callback(context_, abortRequested, &cancellation);
    while (done < tokens.size() && !stop.stop_requested() && waitingCompletions_.load() == 0) {
        const std::size_t batch = std::min<std::size_t>(warmUpBatch, tokens.size() - done);
        if (llama_decode(context_,
                         llama_batch_get_one(tokens.data() + done, static_cast<std::int32_t>(batch))) != 0) {
            llama_synchronize(context_);
            llama_set_abort_callback(context_, nullptr, nullptr);
            forgetPromptCache();
            return 0;
        }
        cached_.insert(cached_.end(), tokens.begin() + static_cast<std::ptrdiff_t>(done),
                       tokens.begin() + static_cast<std::ptrdiff_t>(done + batch));
        done += batch;
    }
    cachedPart_ = cached_.size();
    llama_set_abort_callback(context_, nullptr, nullptr);
    LlamaLog::write(LlamaLog::Level::debug, "prompt cache: warmed " + std::to_string(done) + " of " +
                                                std::to_string(tokens.size()) + " system prompt tokens");
    if (done == tokens.size()) {
        if (auto state = unsavedPromptState(tokens)) {
            // The file is written while completions go on.
            lock.unlock();
            savePromptState(tokens, *state);
        }
    }
    return done;
}

std::string LlamaContext::decodeCostKey() const {
    return LlamaPromptStateFile::modelIdentity(modelPath_) + "\n" + LlamaPromptStateFile::libraryIdentity() +
           "\n" + LlamaDecodeCostFile::cpuName() + "\nthreads " + std::to_string(llama_n_threads(context_)) +
           "/" + std::to_string(llama_n_threads_batch(context_));
}

std::optional<LlamaDecodeCost> LlamaContext::measureDecodeCost(const std::stop_token& stop) {
    std::lock_guard lock(completionMutex_);
    const std::string key = decodeCostKey();
    if (decodeCost_ && decodeCostKey_ == key) {
        return decodeCost_;
    }
    std::optional<LlamaDecodeCostFile> file;
    if (stateFile_) {
        std::string path = stateFile_->path();
        path.replace(path.rfind('.'), std::string::npos, ".llama-cost");
        file.emplace(std::move(path));
        std::string why;
        if (auto cost = file->read(key, &why)) {
            decodeCost_ = cost;
            decodeCostKey_ = key;
            return cost;
        }
        if (!why.empty()) {
            LlamaLog::write(LlamaLog::Level::debug, "decode cost: ignored " + file->path() + ": " + why);
        }
    }
    auto measured = timeDecodes(stop);
    if (!measured) {
        return std::nullopt;
    }
    decodeCost_ = measured;
    decodeCostKey_ = key;
    std::string figures;
    for (const auto& [drafted, cost] : measured->points) {
        char text[48] = {};
        std::snprintf(text, sizeof text, "%s%zu drafted %.2f", figures.empty() ? "" : ", ", drafted, cost);
        figures += text;
    }
    LlamaLog::write(LlamaLog::Level::info, "decode cost: at " + std::to_string(cached_.size()) +
                                               " tokens, against one token: " + figures);
    if (file && !file->write(key, *measured)) {
        LlamaLog::write(LlamaLog::Level::warning, "decode cost: could not write " + file->path());
    }
    return measured;
}

std::optional<LlamaDecodeCost> LlamaContext::timeDecodes(const std::stop_token& stop) {
    llama_memory_t memory = llama_get_memory(context_);
    const std::size_t depth = cached_.size();
    constexpr std::size_t largest =
        LlamaDecodeCost::measuredDrafts[std::size(LlamaDecodeCost::measuredDrafts) - 1];
    static_assert(largest <= static_cast<std::size_t>(draftCapacity));
    if (memory == nullptr || depth == 0 || llama_model_is_recurrent(model_) ||
        llama_model_is_hybrid(model_) ||
        static_cast<std::int64_t>(depth + largest + 1) > sampling_.contextSize) {
        return std::nullopt;
    }
    LlamaCancellation cancellation;
    std::stop_callback onStop(stop, [&cancellation] { cancellation.cancel(); });
    llama_set_abort_callback(context_, abortRequested, &cancellation);
    struct AbortCallbackRemoval {
        llama_context* context;
        ~AbortCallbackRemoval() { llama_set_abort_callback(context, nullptr, nullptr); }
    } removal{context_};
    // The decode of the drawn token and `drafted` more, as drafting makes it
    // (logits for every token), then dropped; absent when it failed.
    const auto timed = [&](std::size_t drafted) -> std::optional<double> {
        llama_batch& batch = *draftBatch_;
        batch.n_tokens = static_cast<std::int32_t>(drafted + 1);
        for (std::int32_t i = 0; i < batch.n_tokens; ++i) {
            batch.token[i] = cached_.back();
            batch.pos[i] = static_cast<llama_pos>(depth) + i;
            batch.n_seq_id[i] = 1;
            batch.seq_id[i][0] = 0;
            batch.logits[i] = 1;
        }
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t result = llama_decode(context_, batch);
        llama_synchronize(context_);
        const auto end = std::chrono::steady_clock::now();
        if (!llama_memory_seq_rm(memory, 0, static_cast<llama_pos>(depth), -1) || result != 0) {
            forgetPromptCache();
            return std::nullopt;
        }
        return std::chrono::duration<double>(end - start).count();
    };
    // Each drafted size is timed right after a one-token decode, and the
    // pair's ratio counts: a change of load between the two of a pair is
    // rarer than across a whole round, and the median of the rounds drops
    // the pairs one hit anyway. A first decode settles caches and threads.
    constexpr std::size_t sizes = std::size(LlamaDecodeCost::measuredDrafts);
    constexpr int rounds = 5;
    std::vector<std::vector<double>> ratios(sizes);
    const auto stopped = [&] { return stop.stop_requested() || waitingCompletions_.load() > 0; };
    if (stopped() || !timed(0)) {
        return std::nullopt;
    }
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t step = 0; step < sizes; ++step) {
            // Every other round from the largest down, so no size always
            // follows the same one.
            const std::size_t k = round % 2 == 0 ? step : sizes - 1 - step;
            if (stopped()) {
                return std::nullopt;
            }
            const auto one = timed(0);
            const auto more = one ? timed(LlamaDecodeCost::measuredDrafts[k]) : std::nullopt;
            if (!more) {
                return std::nullopt;
            }
            ratios[k].push_back(*more / std::max(*one, 1e-9));
        }
    }
    std::vector<double> medians;
    for (auto& values : ratios) {
        std::ranges::nth_element(values, values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2));
        medians.push_back(values[values.size() / 2]);
    }
    return LlamaDecodeCost::fromMeasured(medians);
}

void LlamaContext::keepPromptStateIn(const std::string& folder, const std::string& library) {
    std::lock_guard lock(completionMutex_);
    savedPart_.clear();
    std::string model = LlamaPromptStateFile::modelIdentity(modelPath_);
    if (model.empty()) {
        stateFile_.reset();
        return;
    }
    stateFile_.emplace(folder, modelPath_,
                       LlamaPromptStateFile::Key{std::move(model), library, sampling_.contextSize});
}

std::expected<std::vector<std::int32_t>, LlamaContextError>
LlamaContext::systemPromptPart(const std::string& systemPrompt) const {
    // The ChatML text up to the user's turn; its tokens start every prompt
    // with this system prompt (a boundary token that tokenises differently
    // only costs the completion that token: it matches by prefix).
    constexpr std::string_view marker = "\x1f";
    auto text = applyChatTemplate(systemPrompt, std::string(marker));
    if (!text) {
        return std::unexpected(text.error());
    }
    text->resize(std::min(text->size(), text->rfind(marker)));
    return tokenize(*text, true);
}

bool LlamaContext::restorePromptState(const std::vector<std::int32_t>& part) {
    llama_memory_t memory = llama_get_memory(context_);
    if (!stateFile_ || memory == nullptr || part.empty()) {
        return false;
    }
    std::string why;
    const auto state = stateFile_->read(part, &why);
    if (!state) {
        if (!why.empty()) {
            LlamaLog::write(LlamaLog::Level::debug,
                            "prompt state: ignored " + stateFile_->path() + ": " + why);
        }
        return false;
    }
    if (!loadPartState(part, *state)) {
        stateFile_->discard();
        LlamaLog::write(LlamaLog::Level::warning,
                        "prompt state: the library refused " + stateFile_->path() + "; deleted");
        return false;
    }
    savedPart_ = part;
    LlamaLog::write(LlamaLog::Level::info, "prompt state: restored " + std::to_string(part.size()) +
                                               " system prompt tokens from " + stateFile_->path());
    return true;
}

bool LlamaContext::loadPartState(const std::vector<std::int32_t>& part,
                                 const std::vector<std::uint8_t>& state) {
    llama_memory_t memory = llama_get_memory(context_);
    forgetPromptCache();
    if (memory == nullptr || part.empty()) {
        return false;
    }
    // The library checks the state's shape against this context; the
    // positions it then holds must be exactly those of the part.
    const bool loaded = llama_state_seq_set_data(context_, state.data(), state.size(), 0) == state.size() &&
                        llama_memory_seq_pos_min(memory, 0) == 0 &&
                        llama_memory_seq_pos_max(memory, 0) == static_cast<llama_pos>(part.size()) - 1;
    if (!loaded) {
        forgetPromptCache();
        return false;
    }
    cached_ = part;
    cachedPart_ = part.size();
    return true;
}

void LlamaContext::switchPromptParts(const std::vector<std::int32_t>& prompt) {
    llama_memory_t memory = llama_get_memory(context_);
    if (memory == nullptr) {
        return;
    }
    const auto sharedWith = [&prompt](const std::vector<std::int32_t>& tokens) {
        return static_cast<std::size_t>(std::ranges::mismatch(tokens, prompt).in1 - tokens.begin());
    };
    const std::size_t inMemory = sharedWith(cached_);
    const std::size_t aside = sharedWith(asidePart_);
    const bool leavesPart = inMemory < cachedPart_;
    const bool bringBack = aside > inMemory;
    if (!bringBack && !(leavesPart && asidePart_.empty())) {
        return;
    }
    // The memory's part is copied out; what follows it goes anyway.
    std::vector<std::int32_t> part;
    std::vector<std::uint8_t> state;
    if (leavesPart && llama_memory_seq_rm(memory, 0, static_cast<llama_pos>(cachedPart_), -1)) {
        cached_.resize(cachedPart_);
        state.resize(llama_state_seq_get_size(context_, 0));
        state.resize(state.empty() ? 0 : llama_state_seq_get_data(context_, state.data(), state.size(), 0));
        if (!state.empty()) {
            part = cached_;
        }
    }
    if (bringBack) {
        if (loadPartState(asidePart_, asideState_)) {
            LlamaLog::write(LlamaLog::Level::debug,
                            "prompt cache: brought back " + std::to_string(asidePart_.size()) +
                                " system prompt tokens kept aside (the memory shared " +
                                std::to_string(inMemory) + ")");
        } else {
            // Refused: nothing to come back to; the memory starts over.
            asidePart_.clear();
            asideState_.clear();
        }
    }
    // The part brought back stays aside too unless the memory's takes its place.
    if (!part.empty()) {
        asidePart_ = std::move(part);
        asideState_ = std::move(state);
    }
}

std::optional<std::vector<std::uint8_t>>
LlamaContext::unsavedPromptState(const std::vector<std::int32_t>& part) {
    if (!stateFile_ || part.empty() || cached_ != part || savedPart_ == part) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> state(llama_state_seq_get_size(context_, 0));
    if (state.empty()) {
        return std::nullopt;
    }
    state.resize(llama_state_seq_get_data(context_, state.data(), state.size(), 0));
    if (state.empty()) {
        return std::nullopt;
    }
    return state;
}

void LlamaContext::savePromptState(const std::vector<std::int32_t>& part,
                                   const std::vector<std::uint8_t>& state) {
    std::optional<LlamaPromptStateFile> file;
    {
        std::lock_guard lock(completionMutex_);
        file = stateFile_;
    }
    if (!file) {
        return;
    }
    // A model file removed or replaced while loaded: its state would never be
    // read again.
    if (LlamaPromptStateFile::modelIdentity(modelPath_) != file->key().model) {
        LlamaLog::write(LlamaLog::Level::info,
                        "prompt state: not saved, the model file changed since the load");
        return;
    }
    if (!file->write(part, state)) {
        LlamaLog::write(LlamaLog::Level::warning, "prompt state: could not write " + file->path());
        return;
    }
    LlamaLog::write(LlamaLog::Level::info, "prompt state: saved " + std::to_string(part.size()) +
                                               " system prompt tokens (" + std::to_string(state.size()) +
                                               " bytes) to " + file->path());
    std::lock_guard lock(completionMutex_);
    if (stateFile_ && stateFile_->path() == file->path()) {
        savedPart_ = part;
    }
}

std::int32_t LlamaContext::sampleNext(std::int32_t index) {
    if (sampling_.temperature <= 0.0f) {
        // Greedy: the most likely token, which every top-p nucleus holds,
        // without the chain's pass over the whole vocabulary for top-p.
        if (const float* logits = llama_get_logits_ith(context_, index)) {
            const auto token = static_cast<std::int32_t>(
                std::max_element(logits, logits + llama_vocab_n_tokens(vocab_)) - logits);
            llama_sampler_accept(sampler_, token);
            return token;
        }
    }
    const float* logits = topP_ ? llama_get_logits_ith(context_, index) : nullptr;
    if (logits == nullptr) {
        return llama_sampler_sample(sampler_, context_, index);
    }
    const std::int32_t token = topP_->sample(logits, llama_vocab_n_tokens(vocab_));
    // The chain learns of the token as after its own draw.
    llama_sampler_accept(sampler_, token);
    return token;
}

std::size_t LlamaContext::reusePromptPrefix(const std::vector<std::int32_t>& prompt) {
    llama_memory_t memory = llama_get_memory(context_);
    if (memory == nullptr) {
        cached_.clear();
        return 0;
    }
    const auto [cachedEnd, promptEnd] = std::ranges::mismatch(cached_, prompt);
    // The last prompt token is always decoded again: its logits pick the first
    // answer token.
    std::size_t shared = std::min<std::size_t>(static_cast<std::size_t>(promptEnd - prompt.begin()),
                                               prompt.empty() ? 0 : prompt.size() - 1);
    // Some memories cannot drop a tail (recurrent state); they start over.
    if (shared == 0 || !llama_memory_seq_rm(memory, 0, static_cast<llama_pos>(shared), -1)) {
        llama_memory_clear(memory, true);
        shared = 0;
    }
    cached_.resize(shared);
    cachedPart_ = std::min(cachedPart_, shared);
    return shared;
}

void LlamaContext::keepDecodedPrompt(const std::vector<std::int32_t>& prompt, std::size_t partLength) {
    llama_memory_t memory = llama_get_memory(context_);
    if (memory == nullptr || llama_model_is_recurrent(model_) || llama_model_is_hybrid(model_)) {
        forgetPromptCache();
        return;
    }
    // The positions before the prompt's decode are its shared prefix; a cut
    // decode leaves the batches it finished, the prompt's tokens in order,
    // and drops the one it was in. Whatever lies past the prompt is answer.
    const llama_pos first = llama_memory_seq_pos_min(memory, 0);
    const llama_pos last = llama_memory_seq_pos_max(memory, 0);
    const std::size_t held = first == 0 && last >= 0 ? static_cast<std::size_t>(last) + 1 : 0;
    const std::size_t keep = std::min(held, prompt.size());
    if (keep == 0 || !llama_memory_seq_rm(memory, 0, static_cast<llama_pos>(keep), -1)) {
        forgetPromptCache();
        return;
    }
    cached_.assign(prompt.begin(), prompt.begin() + static_cast<std::ptrdiff_t>(keep));
    cachedPart_ = std::min(partLength, keep);
    LlamaLog::write(LlamaLog::Level::debug, "prompt cache: kept " + std::to_string(keep) + " of " +
                                                std::to_string(prompt.size()) +
                                                " prompt tokens of a cancelled completion");
}

void LlamaContext::forgetPromptCache() {
    cached_.clear();
    cachedPart_ = 0;
    if (llama_memory_t memory = llama_get_memory(context_)) {
        llama_memory_clear(memory, true);
    }
}

std::expected<std::string, LlamaContextError> LlamaContext::applyChatTemplate(const std::string& system,
                                                                              const std::string& user) const {
    const llama_chat_message messages[] = {{"system", system.c_str()}, {"user", user.c_str()}};
    // No template text: llama.cpp applies its built-in ChatML, the format of
    // the Qwen3 models.
    std::vector<char> buffer(4096, '\0');
    std::int32_t length = llama_chat_apply_template(nullptr, messages, 2, true, buffer.data(),
                                                    static_cast<std::int32_t>(buffer.size()));
    if (length < 0) {
        return std::unexpected(LlamaContextError::of(LlamaContextError::Case::chatTemplate));
    }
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

std::expected<std::vector<std::int32_t>, LlamaContextError> LlamaContext::tokenize(const std::string& text,
                                                                                   bool addSpecial) const {
    const auto failure = std::unexpected(LlamaContextError::of(LlamaContextError::Case::tokenize));
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return failure;
    }
    const auto length = static_cast<std::int32_t>(text.size());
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
LlamaContext::detokenize(const std::vector<std::int32_t>& tokens) const {
    if (tokens.empty()) {
        return std::string();
    }
    const auto count = static_cast<std::int32_t>(tokens.size());
    std::vector<char> buffer(32 * static_cast<std::size_t>(std::max(count, 8)), '\0');
    std::int32_t result = llama_detokenize(vocab_, tokens.data(), count, buffer.data(),
                                           static_cast<std::int32_t>(buffer.size()), false, false);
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

} // namespace wf
