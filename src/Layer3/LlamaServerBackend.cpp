/*
 * Answers dictations through a llama-server child process that is booted on a background queue,
 * one boot at a time per backend. Success from ensureRunning means running or still booting, so
 * smooth and prepare look at the shared `boot` next: smooth gives up while it is set, prepare
 * waits for it. A successful boot starts a warm-up of the current system prompt, and smooth waits
 * for a warm-up only when it is decoding the same prompt. The backend and its background jobs
 * share State, whose mutex must be free while anyone waits for a boot, because the boot job takes
 * it to finish.
 */
#include "Layer3/LlamaServerBackend.h"

#include "Foundation/SerialQueue.h"
#include "Layer3/Layer3Log.h"
#include "PostProcessing/Smoothing/OpenAIChatCompletion.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <utility>

namespace wf {
namespace {

using StartError = LlamaServerProcess::StartError;

void backendLine(AppLog::Level level, const std::string& line) {
    Layer3Log::postLine(AppLog::Category::postprocess, level, line);
}

// What a boot that ended by cancellation reports to whoever waited for it.
SmoothingError bootCancelled() {
    return SmoothingError::backendUnavailable(QStringLiteral("llama-server boot cancelled"));
}

} // namespace

// Held by shared_ptr, so a warm-up still running when the backend is destroyed keeps valid memory.
// The mutex guards all the other fields.
struct LlamaServerBackend::State {
    std::mutex mutex;
    bool exitHandlerInstalled = false;
    // The one boot in flight: its result and the means to cancel it.
    std::optional<std::shared_future<std::expected<void, SmoothingError>>> boot;
    // Set and cleared together with `boot`, so a teardown that finds a boot also finds the means
    // to stop it.
    std::shared_ptr<std::stop_source> bootStop;

    // The warm-up in flight (its prompt), the prompt to warm after it, the
    // prompt the running helper has warmed; a teardown stops them all.
    std::optional<QString> warming;
    // One slot, not a queue: a newer prompt replaces the one waiting here.
    std::optional<QString> nextWarmUp;
    std::optional<QString> warmed;
    std::stop_source warmUpStop;
    // The _any variant is needed because smooth waits on it with a stop token.
    std::condition_variable_any warmUpEnded;
};

namespace {

// A start failure as the smoothing step sees it. A missing or damaged model
// file, and a helper that is there but cannot be executed, are not the
// helper's crashes; every other failure is one, with no uptime.
SmoothingError mapStartFailure(const StartError& error, const QString& helperPath,
                               LlamaServerCrashLoopTracker& crashLoop) {
    switch (error.errorCase) {
    case StartError::Case::modelMissing:
        return SmoothingError::modelNotReady();
    case StartError::Case::modelCorrupt:
        backendLine(AppLog::Level::error,
                    fmt::format("llama-server model integrity check failed: {}", error.reason.toStdString()));
        return SmoothingError::modelNotReady();
    case StartError::Case::helperMissing:
        if (QFileInfo::exists(helperPath)) {
            return SmoothingError::backendUnavailable(error.description());
        }
        break;
    default:
        break;
    }
    // Reached by an absent helper file and by the cases not named above. The crash is registered
    // before the announcement, so a cooldown that this failure sets off is announced at once.
    crashLoop.registerCrash(0);
    crashLoop.announceIfCoolingDown();
    return SmoothingError::backendUnavailable(error.description());
}

} // namespace

namespace {

using WarmUpTarget = LlamaServerBackend::WarmUpTarget;

// One request of the system prompt with an empty dictation and no answer
// wanted: the helper decodes the prompt into its cache and answers at once.
bool sendWarmUp(const WarmUpTarget& target, const QString& prompt, const std::stop_token& stop) {
    // Without a port there is nobody to ask. False leaves the prompt unmarked, so a later prepare
    // tries it again.
    const auto port = target.helper->port();
    if (!port) {
        return false;
    }
    OpenAIChatCompletion::Request request(
        target.alias, {{QStringLiteral("system"), prompt}, {QStringLiteral("user"), QString()}},
        SmoothingGenerationPolicy::llamaServer());
    request.maxTokens = 0;
    const auto answer = OpenAIChatCompletion::send(
        request, LlamaServerProcess::localServerURL(*port, QStringLiteral("/v1/chat/completions")),
        target.helper->apiKey(), target.timeout, stop);
    // A stopped request is the expected result of a teardown and is not logged; other failures are
    // logged but reach no caller, since a dictation works without the warm-up too.
    if (!answer && !stop.stop_requested()) {
        backendLine(AppLog::Level::info, fmt::format("llama-server prompt warm-up failed: {}",
                                                     answer.error().errorDescription().toStdString()));
    }
    return answer.has_value();
}

// Warms `prompt` unless it is warm or being warmed; while another warm-up
// runs, it is warmed next.
void startWarmUp(const std::shared_ptr<LlamaServerBackend::State>& state, WarmUpTarget target,
                 const QString& prompt) {
    {
        std::lock_guard guard(state->mutex);
        if (state->warming) {
            // The latest wish wins. While A is being warmed, asking for B and then C leaves only C
            // waiting; asking for A again clears the slot, because A will be warm when the running
            // request ends.
            state->nextWarmUp = state->warming == prompt ? std::nullopt : std::optional<QString>(prompt);
            return;
        }
        if (state->warmed == prompt) {
            return;
        }
        // Claimed under the lock before the job is queued, so a second caller sees a warm-up in
        // flight and does not queue another.
        state->warming = prompt;
    }
    SerialQueue::runOnce("de.talvik.wortfunk.llama-server-warm-up", [state, target = std::move(target)] {
        for (;;) {
            QString current;
            std::stop_token stop;
            {
                std::lock_guard guard(state->mutex);
                // Safe to dereference: once `warming` is set, only this loop changes it.
                current = *state->warming;
                // Fetched anew each round, because a teardown replaces the stop source; a prompt
                // queued after the teardown must not run with the stopped token.
                stop = state->warmUpStop.get_token();
            }
            const bool warmed = sendWarmUp(target, current, stop);
            std::lock_guard guard(state->mutex);
            // Teardown requests the stop and clears `warmed` under this same lock. Without the
            // check, an answer from the stopped helper could mark the prompt as warm for the next
            // one, whose cache is empty.
            if (warmed && !stop.stop_requested()) {
                state->warmed = current;
            }
            // Moves the waiting prompt up in one step under the lock, so `warming` becomes empty
            // only when the loop ends and the next startWarmUp must queue a new job.
            state->warming = std::exchange(state->nextWarmUp, std::nullopt);
            state->warmUpEnded.notify_all();
            if (!state->warming) {
                return;
            }
        }
    });
}

} // namespace

QString LlamaServerBackend::modelPath(const QString& modelsDir) {
    return QDir(modelsDir).filePath(QStringLiteral("gemma-4-26b-a4b-it/gemma-4-26B-A4B-it-UD-Q3_K_M.gguf"));
}

LlamaServerBackend::LlamaServerBackend(Config config)
    : config_(std::move(config))
    , state_(std::make_shared<State>()) {
    if (!config_.crashLoop) {
        config_.crashLoop = std::make_shared<LlamaServerCrashLoopTracker>();
    }
    if (!config_.helper) {
        config_.helper = std::make_shared<LlamaServerProcess>();
    }
}

LlamaServerBackend::~LlamaServerBackend() = default;

std::expected<void, SmoothingError> LlamaServerBackend::ensureRunning() {
    // Held from this check until `boot` is set below, so two callers at the same time cannot both
    // start a boot.
    std::lock_guard guard(state_->mutex);
    if (state_->boot || config_.helper->isRunning()) {
        return {};
    }
    // Asked before the preflight, so a cooldown costs no file checks. The wait is rounded up: 12.2
    // seconds left reads as 13s, and a retry after the stated time is not too early.
    if (const auto delay = config_.crashLoop->retryDelay()) {
        return std::unexpected(SmoothingError::backendUnavailable(
            QStringLiteral("llama-server crash-loop cooldown: next restart allowed in %1s")
                .arg(static_cast<long long>(std::ceil(*delay)))));
    }
    if (auto checked = LlamaServerProcess::preflight(config_.process); !checked) {
        const SmoothingError mapped =
            mapStartFailure(checked.error(), config_.process.helperExecutable, *config_.crashLoop);
        // No boot job runs after a refused preflight, so its end is recorded here.
        config_.crashLoop->recordBoot(false);
        return std::unexpected(mapped);
    }

    auto crashLoop = config_.crashLoop;
    // Once per backend, since the same helper object serves all its boots.
    if (!state_->exitHandlerInstalled) {
        state_->exitHandlerInstalled = true;
        // The tracker outlives every backend, so the handler holds it alone.
        config_.helper->setUnexpectedExitHandler([crashLoop](int status, double uptime) {
            // Registered first, so the count in the log line includes this exit.
            crashLoop->registerCrash(uptime);
            backendLine(AppLog::Level::error,
                        fmt::format("llama-server crash registered status={} uptimeSinceReadySec={} "
                                    "consecutiveFastCrashes={}",
                                    status, static_cast<long>(uptime), crashLoop->consecutiveFastCrashes()));
            crashLoop->announceIfCoolingDown();
        });
    }

    auto stop = std::make_shared<std::stop_source>();
    auto promise = std::make_shared<std::promise<std::expected<void, SmoothingError>>>();
    state_->warmed.reset(); // a new helper has an empty cache
    state_->bootStop = stop;
    state_->boot = promise->get_future().share();
    // Weak, so a boot that outlasts its backend does not keep the state alive; it then skips the
    // bookkeeping and the warm-up but still fulfils the promise.
    std::weak_ptr<State> weakState = state_;
    SerialQueue::runOnce(
        "de.talvik.wortfunk.llama-server-boot", [helper = config_.helper, config = config_.process, crashLoop,
                                                 stop, promise, weakState, target = warmUpTarget()] {
            std::expected<void, SmoothingError> result;
            const auto started = helper->start(config, stop->get_token());
            if (!started && started.error().errorCase == StartError::Case::cancelled) {
                result = std::unexpected(bootCancelled());
            } else if (!started) {
                const SmoothingError mapped =
                    mapStartFailure(started.error(), config.helperExecutable, *crashLoop);
                backendLine(AppLog::Level::error, fmt::format("llama-server boot failed: {}",
                                                              started.error().description().toStdString()));
                result = std::unexpected(mapped);
            }
            // Cleared before the promise is fulfilled: a caller that waited for the boot and then
            // calls smooth would otherwise still get helperBooting.
            if (auto state = weakState.lock()) {
                std::lock_guard guard(state->mutex);
                state->boot.reset();
                state->bootStop.reset();
            }
            // A cancelled boot says nothing about the helper's health, so it counts neither as a
            // success nor as a failure.
            if (started || started.error().errorCase != StartError::Case::cancelled) {
                crashLoop->recordBoot(started.has_value());
            }
            // Started before the boot's waiters go on, so a dictation right
            // after it finds the warm-up running.
            if (auto state = weakState.lock(); state && started) {
                startWarmUp(state, target, target.prompts.resolve(std::nullopt));
            }
            // Last step of the job: prepare and teardown may be blocked on this value, and a
            // teardown that returns can rely on the state being cleared.
            promise->set_value(result);
        });
    return {};
}

std::expected<QString, SmoothingError>
LlamaServerBackend::smooth(const QString& text, const std::optional<QString>& systemPromptOverride,
                           std::stop_token stop) {
    if (auto running = ensureRunning(); !running) {
        return std::unexpected(running.error());
    }
    {
        std::lock_guard guard(state_->mutex);
        if (state_->boot) {
            return std::unexpected(SmoothingError::helperBooting());
        }
    }
    // The helper may have exited since the check above, so the port is tested again.
    const auto port = config_.helper->port();
    if (!port) {
        return std::unexpected(
            SmoothingError::backendUnavailable(QStringLiteral("server reports no port after start")));
    }
    const QUrl url = LlamaServerProcess::localServerURL(*port, QStringLiteral("/v1/chat/completions"));
    const QString systemPrompt = config_.prompts.resolve(systemPromptOverride);
    {
        // The rest of a warm-up of this prompt, then only the dictation is
        // decoded; a stop ends the wait and the request below.
        std::unique_lock guard(state_->mutex);
        if (state_->warming == systemPrompt) {
            backendLine(AppLog::Level::info, "llama-server request waits for the rest of the prompt warm-up");
            state_->warmUpEnded.wait(guard, stop, [&] { return state_->warming != systemPrompt; });
        }
    }
    const OpenAIChatCompletion::Request request(
        config_.process.alias, {{QStringLiteral("system"), systemPrompt}, {QStringLiteral("user"), text}},
        SmoothingGenerationPolicy::llamaServer());
    return OpenAIChatCompletion::send(request, url, config_.helper->apiKey(), config_.requestTimeout,
                                      std::move(stop));
}

std::expected<void, SmoothingError> LlamaServerBackend::prepare(std::stop_token stop) {
    if (auto running = ensureRunning(); !running) {
        return running;
    }
    // Copied out under the lock; the job resets the shared field when it ends, while this copy
    // stays valid.
    std::optional<std::shared_future<std::expected<void, SmoothingError>>> boot;
    {
        std::lock_guard guard(state_->mutex);
        boot = state_->boot;
    }
    if (!boot) {
        warmUp();
        return {};
    }
    // A future cannot be woken by a stop token, so the wait is cut into 50 ms slices and a stop is
    // noticed after about one slice.
    while (boot->wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (stop.stop_requested()) {
            return std::unexpected(SmoothingError::helperBooting());
        }
    }
    auto booted = boot->get();
    if (booted) {
        warmUp();
    }
    return booted;
}

LlamaServerBackend::WarmUpTarget LlamaServerBackend::warmUpTarget() const {
    return {config_.helper, config_.process.alias, config_.prompts, config_.warmUpTimeout};
}

void LlamaServerBackend::warmUp() {
    if (config_.helper->isRunning()) {
        startWarmUp(state_, warmUpTarget(), config_.prompts.resolve(std::nullopt));
    }
}

void LlamaServerBackend::teardown() noexcept {
    std::optional<std::shared_future<std::expected<void, SmoothingError>>> boot;
    {
        std::lock_guard guard(state_->mutex);
        boot = state_->boot;
        if (state_->bootStop) {
            state_->bootStop->request_stop();
        }
        state_->warmUpStop.request_stop();
        // A stop source cannot be rearmed, so warm-ups after the next boot need a fresh one.
        state_->warmUpStop = std::stop_source();
        state_->nextWarmUp.reset();
        state_->warmed.reset();
    }
    config_.helper->stop();
    if (boot) {
        // Waited for with the lock released, because the boot job needs it to clear `boot`;
        // waiting inside the block above would deadlock.
        boot->wait();
    }
}

std::optional<QString> LlamaServerBackend::previewSystemPrompt() {
    return config_.prompts.preview(std::nullopt);
}

std::optional<QString>
LlamaServerBackend::previewSystemPrompt(const std::optional<Layer2Signals>& adaptiveSignals) {
    return config_.prompts.preview(adaptiveSignals);
}

std::expected<QString, SmoothingError>
MissingHelperBackend::smooth(const QString&, const std::optional<QString>&, std::stop_token) {
    return std::unexpected(
        SmoothingError::backendUnavailable(QStringLiteral("llama-server helper missing in bundle")));
}

} // namespace wf
