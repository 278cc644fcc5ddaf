#include "Layer3/LlamaServerBackend.h"

#include "Foundation/SerialQueue.h"
#include "Layer3/Layer3Log.h"
#include "PostProcessing/Smoothing/OpenAIChatCompletion.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <future>
#include <mutex>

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

struct LlamaServerBackend::State {
    std::mutex mutex;
    bool exitHandlerInstalled = false;
    // The one boot in flight: its result and the means to cancel it.
    std::optional<std::shared_future<std::expected<void, SmoothingError>>> boot;
    std::shared_ptr<std::stop_source> bootStop;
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
    crashLoop.registerCrash(0);
    crashLoop.announceIfCoolingDown();
    return SmoothingError::backendUnavailable(error.description());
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
    std::lock_guard guard(state_->mutex);
    if (state_->boot || config_.helper->isRunning()) {
        return {};
    }
    if (const auto delay = config_.crashLoop->retryDelay()) {
        return std::unexpected(SmoothingError::backendUnavailable(
            QStringLiteral("llama-server crash-loop cooldown: next restart allowed in %1s")
                .arg(static_cast<long long>(std::ceil(*delay)))));
    }
    if (auto checked = LlamaServerProcess::preflight(config_.process); !checked) {
        const SmoothingError mapped =
            mapStartFailure(checked.error(), config_.process.helperExecutable, *config_.crashLoop);
        config_.crashLoop->recordBoot(false);
        return std::unexpected(mapped);
    }

    auto crashLoop = config_.crashLoop;
    if (!state_->exitHandlerInstalled) {
        state_->exitHandlerInstalled = true;
        // The tracker outlives every backend, so the handler holds it alone.
        config_.helper->setUnexpectedExitHandler([crashLoop](int status, double uptime) {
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
    state_->bootStop = stop;
    state_->boot = promise->get_future().share();
    std::weak_ptr<State> weakState = state_;
    SerialQueue::runOnce(
        "de.talvik.wortfunk.llama-server-boot",
        [helper = config_.helper, config = config_.process, crashLoop, stop, promise, weakState] {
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
            if (auto state = weakState.lock()) {
                std::lock_guard guard(state->mutex);
                state->boot.reset();
                state->bootStop.reset();
            }
            if (started || started.error().errorCase != StartError::Case::cancelled) {
                crashLoop->recordBoot(started.has_value());
            }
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
    const auto port = config_.helper->port();
    if (!port) {
        return std::unexpected(
            SmoothingError::backendUnavailable(QStringLiteral("server reports no port after start")));
    }
    const QUrl url = LlamaServerProcess::localServerURL(*port, QStringLiteral("/v1/chat/completions"));
    const OpenAIChatCompletion::Request request(
        config_.process.alias,
        {{QStringLiteral("system"), config_.prompts.resolve(systemPromptOverride)},
         {QStringLiteral("user"), text}},
        SmoothingGenerationPolicy::llamaServer());
    return OpenAIChatCompletion::send(request, url, config_.helper->apiKey(), config_.requestTimeout,
                                      std::move(stop));
}

std::expected<void, SmoothingError> LlamaServerBackend::prepare(std::stop_token stop) {
    if (auto running = ensureRunning(); !running) {
        return running;
    }
    std::optional<std::shared_future<std::expected<void, SmoothingError>>> boot;
    {
        std::lock_guard guard(state_->mutex);
        boot = state_->boot;
    }
    if (!boot) {
        return {};
    }
    while (boot->wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (stop.stop_requested()) {
            return std::unexpected(SmoothingError::helperBooting());
        }
    }
    return boot->get();
}

void LlamaServerBackend::teardown() noexcept {
    std::optional<std::shared_future<std::expected<void, SmoothingError>>> boot;
    {
        std::lock_guard guard(state_->mutex);
        boot = state_->boot;
        if (state_->bootStop) {
            state_->bootStop->request_stop();
        }
    }
    config_.helper->stop();
    if (boot) {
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
