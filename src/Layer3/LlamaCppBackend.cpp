/*
 * Smooths dictated text with a local llama.cpp model. A call checks the model file, obtains the
 * backend's one context through loadedContext, which starts a load or joins a running one, and
 * completes the text against it; afterwards a background warm-up may decode the system prompt for
 * the next call. Loads and warm-ups run on two process-wide queues. The state they share sits
 * behind a shared pointer and a mutex, so a load can outlast its backend, and teardown cancels
 * through that state without waiting.
 */
#include "Layer3/LlamaCppBackend.h"

#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"
#include "PostProcessing/Smoothing/SmoothingGenerationPolicy.h"
#include "Text/Graphemes.h"

#include <QFileInfo>
#include <QLocale>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>

namespace wf {

namespace {

using Clock = std::chrono::steady_clock;
using LoadResult = std::expected<std::shared_ptr<LlamaCompleting>, SmoothingError>;

// One queue for every model load of the process.
SerialQueue& loadQueue() {
    static SerialQueue queue("de.osk.wortfunk.llama-context-load");
    return queue;
}

// One queue for the background warm-ups of every context. Its thread runs at
// a lower priority, and so do the decode threads llama.cpp starts from it.
SerialQueue& warmUpQueue() {
    // Kept apart from the load queue, so a long warm-up does not hold up a model load.
    static SerialQueue queue("de.osk.wortfunk.llama-warm-up");
    return queue;
}

// Requested once the application quits: a load or warm-up still running
// stops, so the queues' threads end soon.
std::stop_source& atExit() {
    // A stop request cannot be taken back: after it, each later load is cancelled and each later
    // warm-up is refused as well.
    static std::stop_source source;
    return source;
}

void lowerThisThreadsPriority() {
    // Runs once per thread and remembers the outcome, so a failed attempt is not repeated. The
    // lower priority is never raised again here, so this must be called only on the warm-up
    // thread, not on one that serves dictations.
    thread_local const bool lowered = [] {
        constexpr int backgroundNice = 10;
        // On Linux a thread id passed with PRIO_PROCESS changes that thread alone, not the whole
        // process.
        return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), backgroundNice) == 0;
    }();
    (void)lowered;
}

std::int64_t millisecondsSince(Clock::time_point start) {
    // The steady clock keeps the duration right when the system time is changed during a load.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Cancellation of the caller: it gave up, the answer is not used.
SmoothingError cancelledError() {
    return SmoothingError::backendUnavailable(QStringLiteral("cancelled"));
}

// What the status card says of a load that failed.
QString failureText(const LlamaContextError& error) {
    return error.errorCase == LlamaContextError::Case::modelNotReady
               ? QStringLiteral("Modelldatei ließ sich nicht laden")
               : QStringLiteral("Modell ließ sich nicht starten");
}

SmoothingGenerationFigures smoothingFigures(const LlamaGenerationFigures& made) {
    // The values are matched by position, so their order must follow the target's fields; two
    // swapped counts would still compile.
    return {made.promptTokens, made.reusedPromptTokens, made.draftedTokens, made.keptDraftTokens,
            made.decodes,      made.generationMs};
}

// The context the memory allows, logged when it is not the configured one.
std::expected<std::int32_t, LlamaCppBackend::MemoryShortfall>
contextForThisLoad(const QString& modelPath, std::int32_t configured,
                   const std::function<MemoryFigures()>& memory) {
    const auto footprint = LlamaModelFootprint::read(QFile::encodeName(modelPath).toStdString());
    // Memory is measured anew for every load; a supplied function replaces the system's figures.
    const MemoryFigures figures = memory ? memory() : SystemInfo::memory();
    const auto usable = figures.usableBytes();
    auto context = LlamaCppBackend::contextForMemory(footprint, configured, usable);
    if (!context) {
        AppLog::emit(AppLog::Category::postprocess, AppLog::Level::warning,
                     QStringLiteral("llama context load refused: not enough memory"),
                     QStringLiteral("llama.load.memory"),
                     {{QStringLiteral("neededBytes"), QString::number(context.error().neededBytes)},
                      {QStringLiteral("usableBytes"), QString::number(context.error().usableBytes)}});
    } else if (*context != configured) {
        // A size other than the configured one is only possible when the usable memory was known,
        // so the 0 below is never logged as a real figure.
        AppLog::emit(AppLog::Category::postprocess, AppLog::Level::info,
                     QStringLiteral("llama context sized to memory"), QStringLiteral("llama.load.context"),
                     {{QStringLiteral("contextSize"), QString::number(*context)},
                      {QStringLiteral("configuredSize"), QString::number(configured)},
                      {QStringLiteral("usableBytes"), QString::number(usable.value_or(0))}});
    }
    return context;
}

// The shortfall of a context shrunk for memory to `contextSize` that cannot
// hold a system prompt's part of `promptTokens` and one dictation: what a
// context that can would need. Absent when it can (or the count is unknown).
std::optional<LlamaCppBackend::MemoryShortfall>
contextFloorShortfall(std::optional<std::size_t> promptTokens, std::int32_t contextSize,
                      const QString& modelPath, const std::function<MemoryFigures()>& memory) {
    // An unknown count does not block the load; the context is then tried as it is.
    if (!promptTokens) {
        return std::nullopt;
    }
    // Added in 64 bits, so a large token count cannot overflow before the comparison.
    const std::int64_t needed = static_cast<std::int64_t>(*promptTokens) + LlamaCppBackend::dictationTokens;
    if (needed <= contextSize) {
        return std::nullopt;
    }
    const auto footprint = LlamaModelFootprint::read(QFile::encodeName(modelPath).toStdString());
    const MemoryFigures figures = memory ? memory() : SystemInfo::memory();
    // Unknown usable memory is reported as 0, and neededBytes stays 0 when the footprint cannot be
    // read this second time.
    LlamaCppBackend::MemoryShortfall shortfall{0, figures.usableBytes().value_or(0)};
    if (footprint) {
        shortfall.neededBytes =
            static_cast<std::int64_t>(footprint->bytesFor(static_cast<std::int32_t>(needed))) +
            LlamaCppBackend::reserveBytes;
    }
    AppLog::emit(
        AppLog::Category::postprocess, AppLog::Level::warning,
        QStringLiteral("llama context load refused: the context that fits cannot hold the system prompt"),
        QStringLiteral("llama.load.memory"),
        {{QStringLiteral("contextSize"), QString::number(contextSize)},
         {QStringLiteral("systemPromptTokens"), QString::number(*promptTokens)},
         {QStringLiteral("neededBytes"), QString::number(shortfall.neededBytes)},
         {QStringLiteral("usableBytes"), QString::number(shortfall.usableBytes)}});
    return shortfall;
}

} // namespace

// Shared by the backend and its queued loads. The mutex guards the context, the pending load, the
// warm-up source and the counted prompt; loadStatus is set once in the constructor, before a load
// can start, and is read without the lock.
struct LlamaCppBackend::State {
    // The cancellation object also serves as the load's identity: a finishing load compares it to
    // see whether the pending slot is still its own. The shared future lets several callers wait
    // for one result.
    struct PendingLoad {
        std::shared_ptr<LlamaCancellation> cancellation;
        std::shared_future<LoadResult> result;
    };

    std::mutex mutex;
    std::shared_ptr<LlamaLoadStatus> loadStatus;
    std::shared_ptr<LlamaCompleting> context;
    std::shared_ptr<PendingLoad> pendingLoad;
    // Stops the latest warm-up (queued or running); a newer one or a
    // teardown stops it.
    std::stop_source warmUp;
    // The last system prompt counted from the model file's vocabulary, and
    // its part's tokens: a machine whose memory leaves too small a context
    // refuses each dictation without reading the file again.
    std::optional<std::pair<std::string, std::size_t>> countedPrompt;

    // The lock is released while the file is read, so teardown and other callers are not held up.
    // Two callers may then count the same prompt twice, which only costs time.
    std::optional<std::size_t> systemPromptTokens(const QString& modelPath, const std::string& systemPrompt) {
        {
            std::lock_guard lock(mutex);
            if (countedPrompt && countedPrompt->first == systemPrompt) {
                return countedPrompt->second;
            }
        }
        const auto tokens =
            LlamaContext::systemPromptTokensInFile(QFile::encodeName(modelPath).toStdString(), systemPrompt);
        // A failed count is not remembered, so the next load tries again.
        if (tokens) {
            std::lock_guard lock(mutex);
            countedPrompt.emplace(systemPrompt, *tokens);
        }
        return tokens;
    }

    // Clears the pending load if it is still this one; logs the failure and
    // turns it into the backend's error.
    SmoothingError finishFailedLoad(const LlamaContextError& error,
                                    const std::shared_ptr<LlamaCancellation>& cancellation,
                                    Clock::time_point start) {
        {
            std::lock_guard lock(mutex);
            // After a teardown the slot may already hold a newer load; clearing it unchecked would
            // make the next caller start yet another one beside it.
            if (pendingLoad && pendingLoad->cancellation == cancellation) {
                pendingLoad.reset();
            }
        }
        AppLog::emit(AppLog::Category::postprocess, AppLog::Level::warning,
                     QStringLiteral("llama context load failed"), QStringLiteral("llama.load.fail"), {},
                     millisecondsSince(start),
                     LogError{QStringLiteral("LlamaContextError"), QString::fromStdString(error.textForm())});
        // A cancelled load leaves the status card alone, because it says nothing about whether the
        // model can be loaded.
        if (cancellation->isCancelled()) {
            return SmoothingError::backendUnavailable(QStringLiteral("context load discarded by teardown"));
        }
        tell(failureText(error));
        if (error.errorCase == LlamaContextError::Case::modelNotReady) {
            return SmoothingError::modelNotReady();
        }
        return SmoothingError::backendUnavailable(QString::fromStdString(error.textForm()));
    }

    // A load refused for memory: nothing was loaded.
    SmoothingError refuseForMemory(const MemoryShortfall& shortfall,
                                   const std::shared_ptr<LlamaCancellation>& cancellation) {
        {
            // With the slot cleared, the next dictation starts a new load and measures the memory
            // again, so a refusal is not final.
            std::lock_guard lock(mutex);
            if (pendingLoad && pendingLoad->cancellation == cancellation) {
                pendingLoad.reset();
            }
        }
        tell(shortfall.reason());
        return SmoothingError::backendUnavailable(
            QStringLiteral("insufficient memory: need %1 bytes, usable %2")
                .arg(shortfall.neededBytes)
                .arg(shortfall.usableBytes));
    }

    void tell(std::optional<QString> failure) const {
        // An absent failure is passed on too: a successful load uses it to clear an earlier
        // message.
        if (loadStatus) {
            loadStatus->setFailure(std::move(failure));
        }
    }
};

QString LlamaCppBackend::MemoryShortfall::reason() const {
    // The locale is fixed to German to match the sentence, whatever the system's own setting is.
    const QLocale german(QLocale::German, QLocale::Germany);
    return QStringLiteral("zu wenig Arbeitsspeicher: benötigt %1, frei %2")
        .arg(SystemInfo::formatMemory(neededBytes, german), SystemInfo::formatMemory(usableBytes, german));
}

std::expected<std::int32_t, LlamaCppBackend::MemoryShortfall>
LlamaCppBackend::contextForMemory(const std::optional<LlamaModelFootprint>& footprint,
                                  std::int32_t configured, std::optional<std::int64_t> usableBytes) {
    // Without a footprint or a memory figure there is nothing to compare, so the configured size
    // is used unchecked.
    if (!footprint || !usableBytes) {
        return configured;
    }
    // The reserve is part of every comparison, so a context that would use up the memory exactly
    // is already too large.
    const auto need = [&](std::int32_t context) {
        return static_cast<std::int64_t>(footprint->bytesFor(context)) + reserveBytes;
    };
    std::int32_t context = configured;
    // Halves the context until it fits, but tries the minimum itself before giving up. With a
    // minimum of 3000, a configured 8192 would be tried as 8192, 4096 and 3000, then refused.
    while (need(context) > *usableBytes) {
        // Checked before halving, so a configured size already at or below the minimum is refused
        // when it does not fit and is never raised to the minimum.
        if (context <= minimumContextSize) {
            return std::unexpected(MemoryShortfall{need(context), *usableBytes});
        }
        context = std::max(context / 2, minimumContextSize);
    }
    return context;
}

LlamaCppBackend::LlamaCppBackend(Config config)
    : config_(std::move(config))
    , state_(std::make_shared<State>()) {
    state_->loadStatus = config_.loadStatus;
    // A loader given in the configuration wins. The default must be in place before the first call
    // to loadedContext, which copies it into the queued load.
    if (!config_.contextLoader) {
        config_.contextLoader = defaultLoader(config_.modelPath, config_.sampling,
                                              config_.prioritizeMemoryResidency, config_.promptStateDir);
    }
}

LlamaCppBackend::~LlamaCppBackend() {
    // Does not wait for a running load: that one holds its own reference to the state, sees the
    // cancellation and discards its context.
    teardown();
}

QString LlamaCppBackend::modelPath(const QString& modelsDir) {
    return modelsDir + QStringLiteral("/qwen3-4b-instruct-2507/Qwen3-4B-Instruct-2507-Q4_K_M.gguf");
}

std::int32_t LlamaCppBackend::outputTokenLimit(const QString& text) {
    constexpr SmoothingGenerationPolicy::TokenBudget budget{1.4, 50, 0};
    return static_cast<std::int32_t>(budget.tokens(Graphemes::count(text)));
}

LlamaCppBackend::ContextLoader LlamaCppBackend::defaultLoader(const QString& modelPath,
                                                              const LlamaContext::Sampling& sampling,
                                                              bool prioritizeMemoryResidency,
                                                              const QString& promptStateDir) {
    // Paths are converted up front and captured by value, so the loader keeps no reference to the
    // backend.
    const std::string path = QFile::encodeName(modelPath).toStdString();
    const std::string stateDir = QFile::encodeName(promptStateDir).toStdString();
    return
        [path, sampling, prioritizeMemoryResidency, stateDir](
            const std::shared_ptr<LlamaCancellation>& cancellation,
            std::int32_t contextSize) -> std::expected<std::shared_ptr<LlamaCompleting>, LlamaContextError> {
            LlamaContext::Sampling sized = sampling;
            // The size found for this load replaces the configured one; the captured sampling
            // stays unchanged for later loads.
            sized.contextSize = contextSize;
            // The fourth argument is the negation of the third, so exactly one of the two flags is
            // set.
            auto context = LlamaContext::create(path, sized, prioritizeMemoryResidency,
                                                !prioritizeMemoryResidency, cancellation);
            if (!context) {
                return std::unexpected(context.error());
            }
            if (!stateDir.empty()) {
                (*context)->keepPromptStateIn(stateDir);
            }
            return std::shared_ptr<LlamaCompleting>(std::move(*context));
        };
}

bool LlamaCppBackend::modelFileExists() const {
    return QFileInfo::exists(config_.modelPath);
}

// Returns the ready context, joins a load under way or starts one, then blocks until it has ended.
// It takes no stop token, so a caller that gave up has to check for that afterwards. It must not
// be called from the load queue, where it would wait for a job behind itself.
std::expected<std::shared_ptr<LlamaCompleting>, SmoothingError> LlamaCppBackend::loadedContext() {
    std::shared_ptr<State::PendingLoad> pending;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->context) {
            return state_->context;
        }
        pending = state_->pendingLoad;
        if (!pending) {
            const auto cancellation = std::make_shared<LlamaCancellation>();
            const Clock::time_point start = Clock::now();
            AppLog::emit(AppLog::Category::postprocess, AppLog::Level::info,
                         QStringLiteral("llama context load begin"), QStringLiteral("llama.load.begin"));
            // A promise can only be moved; sharing it keeps the job below copyable. Each way out
            // of the job must set it, otherwise the waiting callers would get a broken-promise
            // exception instead of an error value.
            auto promise = std::make_shared<std::promise<LoadResult>>();
            pending = std::make_shared<State::PendingLoad>(
                State::PendingLoad{cancellation, promise->get_future().share()});
            // Published under the same lock that found the slot empty, so a second caller joins
            // this load rather than starting its own.
            state_->pendingLoad = pending;
            // The load owns what it touches: it may outlive this backend.
            loadQueue().async([state = state_, loader = config_.contextLoader, modelPath = config_.modelPath,
                               configured = config_.sampling.contextSize, memory = config_.memory,
                               systemPrompt = config_.prompts.resolve(std::nullopt).toStdString(),
                               cancellation, start, promise] {
                // A teardown while the job was still waiting in the queue ends it before the model
                // file or the memory is looked at.
                if (cancellation->isCancelled()) {
                    promise->set_value(std::unexpected(state->finishFailedLoad(
                        LlamaContextError::of(LlamaContextError::Case::cancelled), cancellation, start)));
                    return;
                }
                // Measured when the job runs, so memory taken by loads that were ahead in the
                // queue is already counted.
                const auto contextSize = contextForThisLoad(modelPath, configured, memory);
                if (!contextSize) {
                    promise->set_value(
                        std::unexpected(state->refuseForMemory(contextSize.error(), cancellation)));
                    return;
                }
                // A context shrunk for memory must still hold the system
                // prompt and a dictation; the prompt is counted from the
                // file's vocabulary, so a machine too small loads nothing.
                if (*contextSize < configured) {
                    if (const auto shortfall =
                            contextFloorShortfall(state->systemPromptTokens(modelPath, systemPrompt),
                                                  *contextSize, modelPath, memory)) {
                        promise->set_value(std::unexpected(state->refuseForMemory(*shortfall, cancellation)));
                        return;
                    }
                }
                // If the exit was requested before this point, the callback runs at once in its
                // constructor and the loader starts with a cancelled token.
                const std::stop_callback onExit(atExit().get_token(),
                                                [cancellation] { cancellation->cancel(); });
                // Runs without the mutex, so hasModel and teardown stay responsive during a long
                // load.
                auto loaded = loader(cancellation, *contextSize);
                if (loaded) {
                    std::unique_lock lock(state->mutex);
                    // Teardown cancels under this same mutex. Either it comes first and the
                    // cancellation is seen here, or it comes later and finds the stored context; a
                    // context cannot slip in behind it.
                    if (!cancellation->isCancelled()) {
                        if (state->pendingLoad && state->pendingLoad->cancellation == cancellation) {
                            state->pendingLoad.reset();
                        }
                        state->context = *loaded;
                        lock.unlock();
                        state->tell(std::nullopt);
                        AppLog::emit(AppLog::Category::postprocess, AppLog::Level::info,
                                     QStringLiteral("llama context load ok"), QStringLiteral("llama.load.ok"),
                                     {}, millisecondsSince(start));
                        // The context is stored before the waiting callers wake, so a warm-up they
                        // queue finds it in the state.
                        promise->set_value(*loaded);
                        return;
                    }
                    // Finished after a teardown: discarded.
                    lock.unlock();
                    // The assignment also drops the unwanted context, and does so after the
                    // unlock, so freeing the model does not block others.
                    loaded = std::unexpected(LlamaContextError::of(LlamaContextError::Case::cancelled));
                }
                promise->set_value(
                    std::unexpected(state->finishFailedLoad(loaded.error(), cancellation, start)));
            });
        }
    }
    // Every caller that arrives during the load gets the same context or error.
    return pending->result.get();
}

std::expected<QString, SmoothingError>
LlamaCppBackend::smooth(const QString& text, const std::optional<QString>& systemPromptOverride,
                        std::stop_token stop) {
    auto smoothed = smoothWithFigures(text, systemPromptOverride, std::move(stop));
    if (!smoothed) {
        return std::unexpected(smoothed.error());
    }
    return std::move(smoothed->text);
}

std::expected<SmoothingBackend::Smoothed, SmoothingError>
LlamaCppBackend::smoothWithFigures(const QString& text, const std::optional<QString>& systemPromptOverride,
                                   std::stop_token stop, const FiguresProgress& progress) {
    // Checked on every call, so a file that arrives later is picked up without a new backend, and
    // one that is removed ends smoothing even with a context in memory.
    if (!modelFileExists()) {
        return std::unexpected(SmoothingError::modelNotReady());
    }
    auto context = loadedContext();
    if (!context) {
        return std::unexpected(context.error());
    }
    // The wait for the load may have outlasted the caller's deadline. The context stays loaded for
    // the next dictation.
    if (stop.stop_requested()) {
        return std::unexpected(cancelledError());
    }
    const std::int32_t limit = outputTokenLimit(text);
    const QString systemPrompt = config_.prompts.resolve(systemPromptOverride);
    LlamaFiguresProgress told;
    if (progress) {
        // Captures the caller's callback by reference, so it may be used only while this call is
        // running.
        told = [&progress](const LlamaGenerationFigures& reached) { progress(smoothingFigures(reached)); };
    }
    auto answer =
        (*context)->completeWithFigures(systemPrompt.toStdString(), text.toStdString(), limit, stop, told);
    if (!answer) {
        // A completion cut by the deadline kept what it decoded of the
        // prompt, a failed one nothing: the current system prompt is decoded
        // again in the background, so the next dictation does not start cold.
        queueWarmUp(*context);
        // A failed decode of the prompt or the answer is reported as an overflow of the context,
        // and a cancellation as the caller's own; all other cases keep their text.
        switch (answer.error().errorCase) {
        case LlamaContextError::Case::promptDecode:
        case LlamaContextError::Case::generateDecode:
            return std::unexpected(SmoothingError::contextOverflow());
        case LlamaContextError::Case::cancelled:
            return std::unexpected(cancelledError());
        default:
            return std::unexpected(
                SmoothingError::backendUnavailable(QString::fromStdString(answer.error().textForm())));
        }
    }
    // The system prompt this dictation decoded is saved for the next run.
    if (!config_.promptStateDir.isEmpty() &&
        (!systemPromptOverride || systemPrompt == config_.prompts.resolve(std::nullopt))) {
        // Skipped for an override that resolves to a different prompt, because the warm-up decodes
        // the prompt without an override and not the one just used.
        queueWarmUp(*context);
    }
    std::optional<SmoothingGenerationFigures> figures;
    if (const auto& made = answer->figures) {
        figures = smoothingFigures(*made);
    }
    // Exactly as the model produced it; invalid UTF-8 becomes U+FFFD.
    return Smoothed{QString::fromUtf8(answer->text.data(), static_cast<qsizetype>(answer->text.size())),
                    figures};
}

// A missing model file counts as success, since there is nothing to prepare yet, while a failed
// load is returned. The stop token is ignored: the call lasts until the load ends, and only the
// warm-up is left to the background.
std::expected<void, SmoothingError> LlamaCppBackend::prepare(std::stop_token) {
    if (!modelFileExists()) {
        return {};
    }
    auto context = loadedContext();
    if (!context) {
        return std::unexpected(context.error());
    }
    queueWarmUp(*context);
    return {};
}

void LlamaCppBackend::queueWarmUp(std::shared_ptr<LlamaCompleting> context) {
    // The system prompt as the next dictation will use it, decoded ahead in
    // the background; a dictation that arrives meanwhile takes over from it.
    std::stop_source stop;
    {
        std::lock_guard lock(state_->mutex);
        // A context torn down meanwhile (or the application quitting) is
        // warmed no more: the warm-up would keep it alive.
        if (state_->context != context || atExit().stop_requested()) {
            return;
        }
        // Only the latest warm-up is of use, so the previous one is stopped first. A fresh source
        // is needed because a stopped one stays stopped.
        state_->warmUp.request_stop();
        state_->warmUp = std::stop_source();
        // Copies of a stop source share one state, so a later request through state_->warmUp
        // reaches the job that holds this copy.
        stop = state_->warmUp;
    }
    warmUpQueue().async(
        [context = std::move(context), prompt = config_.prompts.resolve(std::nullopt).toStdString(), stop] {
            const std::stop_callback onExit(atExit().get_token(), [stop]() mutable { stop.request_stop(); });
            // A warm-up that was replaced while waiting in the queue ends here without decoding
            // anything.
            if (stop.stop_requested()) {
                return;
            }
            // Must come before warm, because threads started from this one inherit the priority it
            // has at that moment.
            lowerThisThreadsPriority();
            context->warm(prompt, stop.get_token());
        });
}

bool LlamaCppBackend::hasModel() const {
    std::lock_guard lock(state_->mutex);
    // Also true while a load is still running, and false again once it fails, because the failure
    // clears the pending slot.
    return state_->context != nullptr || state_->pendingLoad != nullptr;
}

void LlamaCppBackend::stopAllAtExit() noexcept {
    // Only requests the stop and returns at once; running jobs end when they notice it.
    atExit().request_stop();
}

void LlamaCppBackend::teardown() noexcept {
    std::shared_ptr<LlamaCompleting> released;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->pendingLoad) {
            // Callers already waiting hold their own reference to the pending load, so they still
            // receive its cancellation error. With the slot cleared, a later call can load anew.
            state_->pendingLoad->cancellation->cancel();
            state_->pendingLoad.reset();
        }
        released = std::move(state_->context);
        state_->context.reset();
        // Without this, a warm-up could keep the released context, and the model's memory with it,
        // alive until its decode is done.
        state_->warmUp.request_stop();
        state_->warmUp = std::stop_source();
    }
    // `released` goes here, outside the lock; a running completion still holds its own reference.
}

std::optional<QString> LlamaCppBackend::previewSystemPrompt() {
    return config_.prompts.preview(std::nullopt);
}

std::optional<QString>
LlamaCppBackend::previewSystemPrompt(const std::optional<Layer2Signals>& adaptiveSignals) {
    return config_.prompts.preview(adaptiveSignals);
}

} // namespace wf
