/*
 * Loads a GGUF model and runs completions on it one at a time, reusing what the prompt memory
 * already holds. A completion tokenises its prompt, brings the memory to it, decodes the rest,
 * generates and turns the answer back into text. completionMutex_ guards the llama context and the
 * prompt memory for the length of a completion or warm-up; settingsMutex_ covers the observer,
 * drafting and fixed thread counts, which a completion copies as it starts. A warm-up decodes a
 * system prompt ahead, gives way to waiting completions, and has a finished state written to disk
 * after releasing the lock.
 */
#include "WortfunkLlama/LlamaContext.h"

#include "Platform/GgmlCpuBackend.h"
#include "WortfunkLlama/LlamaLog.h"
#include "WortfunkLlama/LlamaThreadWatch.h"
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
#include <memory>
#include <mutex>
#include <string_view>

namespace wf {

namespace {

void forwardLlamaLog(ggml_log_level level, const char* text, void*) {
    if (text == nullptr) {
        return;
    }
    std::string_view line(text);
    // Messages arrive with their own line ends; one made of nothing else becomes empty and is
    // dropped.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return;
    }
    // Stays debug for levels the switch does not name, such as GGML's continuation lines.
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

// A second caller waits in call_once until the first has finished, so no model load starts on a
// half-initialised backend. The log callback is set first, so that messages from the later steps
// reach LlamaLog. A CPU backend that could not be loaded is only logged here; it does not stop the
// caller.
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
    // A file that cannot be opened or has fewer than four bytes fails the read and counts as not
    // GGUF. The view needs its explicit size because the four bytes have no terminator.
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
    // The exchange comes last so that only a call about to warn uses up the single warning; a
    // model that fits the limit, or whose size cannot be read, leaves it for a later load.
    if (error || static_cast<std::uintmax_t>(limit.rlim_cur) >= size || warned.exchange(true)) {
        return;
    }
    LlamaLog::write(LlamaLog::Level::warning,
                    "memory priority: the model could not be locked into memory (RLIMIT_MEMLOCK " +
                        std::to_string(limit.rlim_cur) + " bytes < model " + std::to_string(size) +
                        " bytes); loading it unlocked");
}

// llama.cpp stops a load when its progress callback returns false, hence the negation.
bool keepLoading(float, void* userData) {
    return !LlamaCancellation::isCancelled(userData);
}

} // namespace

LlamaContext::Sampling LlamaContext::Sampling::qwen3Smoothing(std::int64_t physicalMemoryBytes) {
    constexpr std::int64_t eightGiB = 8LL * 1024 * 1024 * 1024;
    Sampling sampling = defaults();
    // Strictly more than 8 GiB is needed for the larger context: a machine reporting exactly
    // 8589934592 bytes gets 2048 tokens, one byte more gives 4096.
    sampling.contextSize = physicalMemoryBytes > eightGiB ? 4096 : 2048;
    return sampling;
}

// Until the LlamaContext object exists, each failing step must free by hand what the earlier ones
// made, the llama context before its model. Cancellation is asked before the file is opened,
// during the load and right after it, but not again while the llama context is created.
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
        // llama.cpp gets a bare pointer; the shared pointer passed to this function keeps the flag
        // alive until the load has ended.
        modelParams.progress_callback_user_data = cancellation.get();
    }
    llama_model* model = llama_model_load_from_file(modelPath.c_str(), modelParams);
    if (model == nullptr) {
        // A load stopped by the callback also gives null, so the flag decides whether this was a
        // cancellation or a model that could not be loaded.
        return std::unexpected(LlamaContextError::of(cancelled() ? Case::cancelled : Case::modelNotReady));
    }
    // A cancel after the last progress call leaves a complete model behind, which has to be freed
    // here.
    if (cancelled()) {
        llama_model_free(model);
        return std::unexpected(LlamaContextError::of(Case::cancelled));
    }

    llama_context_params contextParams = llama_context_default_params();
    contextParams.n_ctx = static_cast<std::uint32_t>(sampling.contextSize);
    // The logical batch is as large as the context, so a prompt that fits the context also fits
    // one batch.
    contextParams.n_batch = static_cast<std::uint32_t>(sampling.contextSize);
    std::error_code sizeError;
    const auto modelBytes = std::filesystem::file_size(modelPath, sizeError);
    // Each completion and warm-up sets its own counts as it starts.
    contextParams.n_threads = 1;
    contextParams.n_threads_batch = 1;
    llama_context* context = llama_init_from_model(model, contextParams);
    if (context == nullptr) {
        llama_model_free(model);
        return std::unexpected(LlamaContextError::initFailed("llama_init_from_model"));
    }
    if (llama_model_get_vocab(model) == nullptr) {
        llama_free(context);
        llama_model_free(model);
        return std::unexpected(LlamaContextError::initFailed("llama_model_get_vocab"));
    }
    // From here the context owns the model and its llama context.
    std::shared_ptr<LlamaContext> loaded(new LlamaContext(model, context, sampling, modelPath));
    // On an error file_size gives the largest possible value; 0 is stored instead, so the thread
    // choice never sees a huge model that is not there.
    loaded->modelBytes_ = sizeError ? 0 : modelBytes;
    // On this failure nothing is freed by hand: dropping the shared pointer runs the destructor,
    // which frees both.
    if (!loaded->generator_.ready()) {
        return std::unexpected(LlamaContextError::initFailed("llama_sampler_chain_init"));
    }
    return loaded;
}

// Expects what create has checked: both pointers are non-null and the model has a vocabulary,
// which format_ uses in its calls.
LlamaContext::LlamaContext(llama_model* model, llama_context* context, const Sampling& sampling,
                           std::string modelPath)
    : model_(model)
    , context_(context)
    , sampling_(sampling)
    , modelPath_(std::move(modelPath))
    , format_(llama_model_get_vocab(model))
    , memory_(model, context)
    , generator_(context, format_, sampling.temperature, sampling.topP, sampling.seed) {}

LlamaContext::~LlamaContext() {
    // The llama context refers to the model, so it has to go first.
    llama_free(context_);
    llama_model_free(model_);
}

// Fixed counts win; otherwise the counts are worked out afresh at each call. The inner block
// releases settingsMutex_ before that, so changing a setting does not wait for it.
LlamaThreads LlamaContext::threadsNow() {
    {
        std::lock_guard lock(settingsMutex_);
        if (fixedThreads_) {
            return *fixedThreads_;
        }
    }
    return LlamaThreads::forModel(modelBytes_);
}

// Gives the prompt's count first and the generation's second, the reverse of the order
// llama_set_n_threads takes them in. Waits for a running completion or warm-up.
std::pair<std::int32_t, std::int32_t> LlamaContext::threadsInUse() {
    std::lock_guard lock(completionMutex_);
    return {llama_n_threads_batch(context_), llama_n_threads(context_)};
}

// A completion copies the observer once it holds its lock, so a change made during one counts from
// the next.
void LlamaContext::setDecodeObserver(std::optional<LlamaDecodeObserver> observer) {
    std::lock_guard lock(settingsMutex_);
    observer_ = std::move(observer);
}

// One completion's request and what it has learnt of its prompt so far.
struct LlamaContext::Completion {
    // The references point to the arguments and locals of completeWithFigures, so a Completion
    // must not outlive that call.
    const std::string& systemPrompt;
    const std::string& userPrompt;
    std::int32_t limit = 0;
    const std::stop_token& stop;
    const LlamaFiguresProgress& progress;
    LlamaGenerationFigures& figures;
    std::optional<LlamaDecodeObserver> observer;
    LlamaDrafting drafting;
    std::vector<std::int32_t> prompt;
    // The tokens every prompt with this system prompt starts with (empty:
    // unknown), and how many of them this prompt shares.
    std::vector<std::int32_t> systemPart;
    std::size_t partLength = 0;
    // Whether the memory was brought to the prompt (a cut completion then
    // keeps what it decoded).
    bool decoding = false;
    // Begins as the counts picked for this completion; the generation count follows the watch
    // while the answer is generated.
    LlamaThreads threads;
    // Absent where the counts are fixed.
    std::optional<LlamaThreadWatch> watch;
};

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
                                  std::optional<std::int32_t> maxOutputTokens, std::stop_token stop,
                                  const LlamaFiguresProgress& progress) {
    // A running warm-up sees this and stops after its current piece, while
    // the free CPUs are counted (its own threads count as free).
    waitingCompletions_.fetch_add(1);
    const LlamaThreads threads = threadsNow();
    std::unique_lock lock(completionMutex_);
    // Lowered only once the lock is held, so a warm-up keeps seeing a waiting completion until it
    // has let go.
    waitingCompletions_.fetch_sub(1);
    // Set for each completion, because the context still has the counts of whichever completion or
    // warm-up ran before.
    llama_set_n_threads(context_, threads.generation, threads.prompt);
    LlamaGenerationFigures figures;
    // The values follow the struct's member order. The empty ones are filled in below and by
    // tokenizePrompt; an absent limit becomes the sampling's own.
    Completion completion{systemPrompt, userPrompt, maxOutputTokens.value_or(sampling_.maxOutputTokens),
                          stop,         progress,   figures,
                          {},           {},         {},
                          {},           0,          false,
                          threads,      {}};
    {
        // Taken while completionMutex_ is held. Code that takes both must keep this order, or two
        // threads could block each other.
        std::lock_guard settings(settingsMutex_);
        completion.observer = observer_;
        completion.drafting = drafting_;
        if (!fixedThreads_) {
            completion.watch.emplace(threads.generation);
        }
    }
    auto text = run(completion);
    // Logged for cut completions too, with the figures reached by then. The threads read
    // prompt/generation, with an arrow if the watch changed the latter: "8/6->4 threads" began
    // generating with 6 and ended with 4.
    LlamaLog::write(
        LlamaLog::Level::debug,
        std::string(text ? "generation: " : "generation (cut): ") + std::to_string(figures.draftedTokens) +
            " tokens drafted, " + std::to_string(figures.keptDraftTokens) + " kept, " +
            std::to_string(figures.decodes) + " decodes, " + std::to_string(figures.generationMs) + " ms, " +
            std::to_string(threads.prompt) + "/" + std::to_string(threads.generation) +
            (completion.threads.generation != threads.generation
                 ? "->" + std::to_string(completion.threads.generation)
                 : std::string()) +
            " threads");
    if (!text) {
        return std::unexpected(text.error());
    }
    return LlamaCompletion{std::move(*text), figures};
}

std::expected<std::string, LlamaContextError> LlamaContext::run(Completion& completion) {
    LlamaAbortScope abort(context_, completion.stop);
    // A failed completion may leave a half-decoded prompt or answer in the
    // memory: it is cleared whole, and the next completion starts cold. A
    // cancelled one (a deadline, mostly) keeps what it decoded of its prompt,
    // so the next dictation does not pay for it again and run into the same
    // deadline; one cancelled before its prompt was known leaves the memory
    // as it was.
    struct MemoryOutcome {
        // The outcome is declared after the abort scope and so destroyed before it, which is why
        // its destructor can still ask whether the scope was cancelled.
        LlamaPromptMemory& memory;
        const LlamaAbortScope& abort;
        const Completion& completion;
        bool answered = false;
        ~MemoryOutcome() {
            if (answered) {
                return;
            }
            // The flag decides here, not the error returned: a failure of another kind that
            // coincides with a stop request is treated as a cancellation. Without a stop, a prompt
            // that could not be tokenised or was too long also clears the memory.
            if (!abort.cancelled()) {
                memory.forget();
            } else if (completion.decoding) {
                memory.keepDecodedPrompt(completion.prompt, completion.partLength);
            }
        }
    } outcome{memory_, abort, completion};
    // A stop requested before this point has already set the scope's flag, as a stop_callback runs
    // at once when its token is stopped. With decoding still false, the memory then stays
    // untouched.
    if (completion.stop.stop_requested()) {
        return std::unexpected(LlamaContextError::of(LlamaContextError::Case::cancelled));
    }
    if (auto error = tokenizePrompt(completion)) {
        return std::unexpected(*error);
    }
    if (auto error = decodePrompt(completion, abort)) {
        return std::unexpected(*error);
    }
    auto answer = generator_.generate(memory_, generationRequest(completion), abort, completion.stop,
                                      completion.figures);
    if (!answer) {
        return std::unexpected(answer.error());
    }
    auto text = format_.detokenize(*answer);
    // An answer that cannot be turned into text counts as failed, so the memory is not left as
    // after a success.
    outcome.answered = text.has_value();
    return text;
}

std::optional<LlamaContextError> LlamaContext::tokenizePrompt(Completion& completion) const {
    auto text = format_.apply(completion.systemPrompt, completion.userPrompt);
    if (!text) {
        return text.error();
    }
    auto tokens = format_.tokenize(*text, true);
    if (!tokens) {
        return tokens.error();
    }
    const auto promptCount = static_cast<std::int64_t>(tokens->size());
    // The prompt and the longest allowed answer must fit the context together. With 4096 tokens, a
    // prompt of 3000 and a limit of 1096 pass, while a limit of 1097 is refused. A negative limit
    // counts as 0, and the 64-bit sum cannot overflow.
    if (promptCount + std::max<std::int64_t>(completion.limit, 0) > sampling_.contextSize) {
        return LlamaContextError::of(LlamaContextError::Case::promptDecode);
    }
    completion.prompt = std::move(*tokens);
    // A failure here does not fail the completion: the part stays empty and partLength becomes 0.
    if (auto part = format_.systemPromptPart(completion.systemPrompt)) {
        completion.systemPart = std::move(*part);
    }
    // Counts the leading tokens both lists share. If the part has 50 tokens and the last one
    // tokenises differently in front of the user's text, the result is 49.
    completion.partLength = static_cast<std::size_t>(
        std::ranges::mismatch(completion.systemPart, completion.prompt).in1 - completion.systemPart.begin());
    return std::nullopt;
}

std::optional<LlamaContextError> LlamaContext::decodePrompt(Completion& completion,
                                                            const LlamaAbortScope& abort) {
    // Set before bringTo changes the memory, so a cancellation from here on goes through
    // keepDecodedPrompt.
    completion.decoding = true;
    const std::vector<std::int32_t>& tokens = completion.prompt;
    const std::size_t reused = memory_.bringTo(tokens, completion.systemPart);
    LlamaLog::write(LlamaLog::Level::debug, "prompt cache: " + std::to_string(reused) + " of " +
                                                std::to_string(tokens.size()) + " prompt tokens reused");
    completion.figures.promptTokens = static_cast<std::int32_t>(tokens.size());
    completion.figures.reusedPromptTokens = static_cast<std::int32_t>(reused);
    // Told before decoding starts, so a completion cut inside its prompt has still reported these
    // two counts.
    if (completion.progress) {
        completion.progress(completion.figures);
    }
    const std::optional<LlamaDecodeObserver>& observer = completion.observer;
    if (observer && observer->willDecodePrompt) {
        observer->willDecodePrompt();
    }
    // In pieces, so a completion the deadline cuts inside its prompt keeps
    // all but the last piece for the next one (one decode keeps only whole
    // physical batches of 512 tokens, which a slow machine may not finish
    // before the deadline at all).
    const std::int32_t result = memory_.decodeFrom(tokens, [] { return true; });
    // The observer gets the raw result before it is judged, and so hears of failed and aborted
    // decodes too.
    if (observer && observer->didDecodePrompt) {
        observer->didDecodePrompt(result);
    }
    if (auto error = abort.decodeError(result, LlamaContextError::Case::promptDecode)) {
        return error;
    }
    // Reached only with the whole prompt decoded; after a cancellation the outcome in run passes
    // the same length to keepDecodedPrompt.
    memory_.setSystemPart(completion.partLength);
    return std::nullopt;
}

LlamaGenerator::Request LlamaContext::generationRequest(Completion& completion) {
    LlamaGenerator::Request request{.limit = completion.limit,
                                    .drafting = completion.drafting,
                                    .lookupSources = {},
                                    .observer = completion.observer,
                                    .progress = completion.progress,
                                    .beforeDecode = {}};
    if (completion.watch) {
        // The function keeps a reference to the completion, so the request may only be used while
        // that lives, as it does within run.
        request.beforeDecode = [this, &completion] {
            const std::int32_t threads = completion.watch->beforeDecode();
            if (threads != completion.threads.generation) {
                LlamaLog::write(LlamaLog::Level::debug,
                                "generation: " + std::to_string(completion.threads.generation - threads) +
                                    " thread(s) held back by other work, going on with " +
                                    std::to_string(threads));
                // Remembered so that the next call compares with the new count and the final log
                // line can show the change. Going from 6 threads to 4 logs 2 held back.
                completion.threads.generation = threads;
                // The call sets both counts, so the prompt's is passed again unchanged.
                llama_set_n_threads(context_, threads, completion.threads.prompt);
            }
        };
    }
    // The prompt lookup drafts from the user's text first, then the whole prompt.
    if (request.drafting.longest > 0 && !request.drafting.proposer && memory_.dropsTokens()) {
        // Tokenised without special tokens, since the user's text stands in the middle of the
        // prompt, not at its start. If this fails, as it does for an empty text, only this source
        // is left out.
        if (auto user = format_.tokenize(completion.userPrompt, false)) {
            request.lookupSources.push_back({std::move(*user), 1});
        }
        request.lookupSources.push_back({completion.prompt, 2});
    }
    return request;
}

// Takes no lock: it reads the vocabulary alone, so it can answer while a completion runs.
std::optional<std::size_t> LlamaContext::systemPromptTokens(const std::string& systemPrompt) const {
    const auto part = format_.systemPromptPart(systemPrompt);
    return part ? std::optional(part->size()) : std::nullopt;
}

std::optional<std::size_t> LlamaContext::systemPromptTokensInFile(const std::string& modelPath,
                                                                  const std::string& systemPrompt) {
    initialiseBackendOnce();
    if (!looksLikeGguf(modelPath)) {
        return std::nullopt;
    }
    llama_model_params params = llama_model_default_params();
    // Loads the vocabulary without the weights, enough for counting tokens and far cheaper than a
    // full load.
    params.vocab_only = true;
    const std::unique_ptr<llama_model, decltype(&llama_model_free)> model(
        llama_model_load_from_file(modelPath.c_str(), params), &llama_model_free);
    // The vocabulary belongs to the model, so the model has to stay alive until the tokens are
    // counted; its unique_ptr frees it on each way out.
    const llama_vocab* vocab = model ? llama_model_get_vocab(model.get()) : nullptr;
    if (vocab == nullptr) {
        return std::nullopt;
    }
    const auto part = LlamaChatFormat(vocab).systemPromptPart(systemPrompt);
    return part ? std::optional(part->size()) : std::nullopt;
}

void LlamaContext::warm(const std::string& systemPrompt, std::stop_token stop) {
    warmUp(systemPrompt, stop);
}

// Decodes the system prompt's tokens ahead and answers how many of them the memory holds
// afterwards. That is 0 if the prompt cannot be tokenised, is too long or fails to decode, and may
// be less than the whole when the warm-up gave way.
std::size_t LlamaContext::warmUp(const std::string& systemPrompt, const std::stop_token& stop) {
    const LlamaThreads threads = threadsNow();
    std::unique_lock lock(completionMutex_);
    auto part = format_.systemPromptPart(systemPrompt);
    // The part must leave room for at least one more token: with a context of 4096, a part of 4095
    // is accepted and one of 4096 is not.
    if (!part || static_cast<std::int64_t>(part->size()) >= sampling_.contextSize) {
        return 0;
    }
    const std::vector<std::int32_t>& tokens = *part;
    // The two reasons act differently: a waiting completion is noticed only between pieces, while
    // the stop token also aborts the piece being decoded, through the abort scope below.
    const auto yielding = [&] { return stop.stop_requested() || waitingCompletions_.load() > 0; };
    const auto held =
        static_cast<std::size_t>(std::ranges::mismatch(tokens, memory_.tokens()).in1 - tokens.begin());
    // With the whole part already held there is nothing to put off, so the warm-up goes on even if
    // a completion waits and can still save the state.
    if (held < tokens.size() && yielding()) {
        // Stopped before it began: the memory stays as it is for the
        // completion that comes next.
        return held;
    }
    memory_.bringToPart(tokens);
    std::optional<LlamaContextError> failed;
    {
        // llama.cpp uses one count for single tokens and the other for larger batches; setting
        // both keeps a last piece of one token at the warm-up's count too.
        llama_set_n_threads(context_, threads.warmUp, threads.warmUp);
        // Must end before the lock is released below: its destructor clears the context's abort
        // callback, and later that could be the one a new completion has set.
        LlamaAbortScope abort(context_, stop);
        failed = abort.decodeError(memory_.decodeFrom(tokens, [&] { return !yielding(); }),
                                   LlamaContextError::Case::promptDecode);
    }
    // Unlike in a completion, a decode aborted by the stop token is handled as any other error
    // here and clears the memory.
    if (failed) {
        memory_.forget();
        return 0;
    }
    // Relies on bringToPart having left nothing in the memory but tokens of this part, so that the
    // memory's size is the progress made.
    const std::size_t done = memory_.tokens().size();
    memory_.setSystemPart(done);
    LlamaLog::write(LlamaLog::Level::debug, "prompt cache: warmed " + std::to_string(done) + " of " +
                                                std::to_string(tokens.size()) + " system prompt tokens");
    if (done == tokens.size()) {
        // Only a complete part is saved. Its state is taken while the lock is still held, before
        // another completion can change the memory.
        if (auto state = memory_.unsavedState(tokens)) {
            // The file is written while completions go on.
            lock.unlock();
            // Takes completionMutex_ itself, so this thread must have released it by now.
            savePromptState(tokens, *state);
        }
    }
    return done;
}

// Sets where warmed states are kept, tied to the model file's identity, the library string and the
// context size. Without an identity nothing is kept. It waits for a running completion or warm-up,
// because memory_ changes only under the lock.
void LlamaContext::keepPromptStateIn(const std::string& folder, const std::string& library) {
    std::lock_guard lock(completionMutex_);
    std::string model = LlamaPromptStateFile::modelIdentity(modelPath_);
    if (model.empty()) {
        memory_.keepIn(std::nullopt);
        return;
    }
    memory_.keepIn(LlamaPromptStateFile(
        folder, modelPath_, LlamaPromptStateFile::Key{std::move(model), library, sampling_.contextSize}));
}

// Locks twice for a moment, to copy the file's description and to report the save, and writes
// without the lock in between. It must be called without completionMutex_ held.
void LlamaContext::savePromptState(const std::vector<std::int32_t>& part,
                                   const std::vector<std::uint8_t>& state) {
    std::optional<LlamaPromptStateFile> file;
    {
        std::lock_guard lock(completionMutex_);
        file = memory_.stateFile();
    }
    // Keeping may have been switched off between the end of the warm-up and this point.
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
    // keepPromptStateIn may have chosen another place during the write, so the path says which
    // file now holds the part.
    memory_.saved(part, file->path());
}

} // namespace wf
