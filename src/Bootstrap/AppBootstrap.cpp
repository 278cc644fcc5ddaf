/*
 * Start-up steps as free functions: microphone request, file logging, building the local engine,
 * choosing and warming up the engine in use, and the first model download. The engine passes
 * through them by hand: loadLocalEngine yields one even on failure, warmUpEngine picks between it
 * and Apple's, and warmUpEngineInBackground runs the one it is given once on silence. Failures end
 * up in the log or in a fallback engine, not in an error returned to the caller.
 */
#include "Bootstrap/AppBootstrap.h"

#include "Bootstrap/FileLoggingSettings.h"
#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"
#include "Logging/AppLogFileSink.h"
#include "Models/ModelInventoryStore.h"
#include "Platform/MicrophoneAccess.h"
#include "Transcription/AppleSpeechStreamingEngine.h"
#include "Transcription/MissingModelEngine.h"
#include "Transcription/TranscriptionEngineFactory.h"

#include <chrono>
#include <vector>

namespace wf::AppBootstrap {
namespace {

// Truncates to whole milliseconds: 1999 µs gives 1. The steady clock keeps the difference from
// going negative when the wall clock is set back.
std::int64_t elapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

void logLine(AppLog::Category category, AppLog::Level level, const QString& message) {
    AppLog::systemLog(category, level, message);
}

} // namespace

// The answer is only logged; a denial changes nothing else here.
void requestMicPermissionProactively(MicrophoneAccess& access) {
    access.requestAccess([](bool granted) {
        logLine(AppLog::Category::lifecycle, AppLog::Level::info,
                QStringLiteral("mic permission %1")
                    .arg(granted ? QStringLiteral("granted") : QStringLiteral("denied")));
    });
}

// Applies the present settings at once, because the callback covers later changes only. The
// callback captures nothing, so it does not depend on the lifetime of `settings`.
void configureFileLogging(FileLoggingSettings& settings) {
    AppLogFileSink::shared().configure(settings.fileLoggingEnabled(), settings.fileLogRetentionDays());
    settings.setOnFileLoggingChange(
        [](bool enabled, int retentionDays) { AppLogFileSink::shared().configure(enabled, retentionDays); });
}

// Does not return null: an empty `build`, a builder error and a null engine all end in a
// MissingModelEngine for the configured engine.
TranscriptionEnginePtr loadLocalEngine(const STTBackendConfig& config, const QString& language,
                                       const LocalEngineBuilder& build) {
    logLine(AppLog::Category::lifecycle, AppLog::Level::info,
            QStringLiteral("loading local engine %1").arg(rawValue(config.localEngine)));
    const auto start = std::chrono::steady_clock::now();
    TranscriptionEnginePtr engine;
    // Calling an empty std::function would throw, so a missing builder becomes an error value and
    // takes the same failure path below.
    auto built =
        build ? build(config.localEngine, language)
              : TranscriptionExpected<TranscriptionEnginePtr>(std::unexpected(TranscriptionError::other(
                    QStringLiteral("AppBootstrap"), QStringLiteral("no engine builder"))));
    if (built && *built) {
        engine = std::move(*built);
    } else {
        // A value in `built` means a null engine at this point; error() may be read only when
        // there is no value.
        const QString description =
            built ? QStringLiteral("engine builder returned no engine") : built.error().description();
        logLine(AppLog::Category::lifecycle, AppLog::Level::error,
                QStringLiteral("local engine init failed: %1 — starting with MissingModelEngine")
                    .arg(description));
        AppLog::fileSink::settings(QStringLiteral("local engine init failed: ") + description +
                                   QStringLiteral(" — MissingModelEngine fallback"));
        engine = std::make_shared<MissingModelEngine>(config.localEngine);
    }
    logLine(AppLog::Category::lifecycle, AppLog::Level::info,
            QStringLiteral("local engine ready (%1 ms)").arg(elapsedMs(start)));
    return engine;
}

TranscriptionEnginePtr loadLocalEngine(const STTBackendConfig& config, const QString& language,
                                       ModelInventoryStore& modelInventoryStore) {
    return loadLocalEngine(config, language, inventoryEngineBuilder(modelInventoryStore));
}

LocalEngineBuilder inventoryEngineBuilder(ModelInventoryStore& modelInventoryStore) {
    // The builder keeps a pointer to the store, which must therefore outlive every copy of the
    // builder.
    return [store = &modelInventoryStore](LocalSTTEngine engine, const QString& code) {
        return buildLocalEngine(engine, code, *store);
    };
}

TranscriptionEnginePtr warmUpEngine(const STTBackendConfig& backend, TranscriptionEnginePtr localEngine) {
    return warmUpEngine(backend, std::move(localEngine), [](const QString&, const QString& locale) {
        return std::make_shared<AppleSpeechStreamingEngine>(locale);
    });
}

// Only selects an engine and transcribes nothing. In appleSpeech mode an empty factory or a null
// result falls back to `localEngine`, which may itself be null.
TranscriptionEnginePtr warmUpEngine(const STTBackendConfig& backend, TranscriptionEnginePtr localEngine,
                                    const AppleSpeechEngineFactory& makeAppleSpeechEngine) {
    if (backend.mode == STTEngineMode::appleSpeech && makeAppleSpeechEngine) {
        if (auto engine =
                makeAppleSpeechEngine(QStringLiteral("Apple SpeechAnalyzer"), QStringLiteral("de-DE"))) {
            return engine;
        }
    }
    return localEngine;
}

// The future becomes ready at once for a null engine, otherwise when the queued run ends. Dropping
// it does not block, since it comes from a promise and not from std::async.
std::future<void> warmUpEngineInBackground(TranscriptionEnginePtr engine) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    if (!engine) {
        done.set_value();
        return finished;
    }
    // One warm-up at a time; the queue lives as long as the process.
    static SerialQueue* const queue = new SerialQueue("de.talvik.wortfunk.warmup");
    // A promise can only be moved; holding it through a shared_ptr keeps the closure copyable.
    auto promise = std::make_shared<std::promise<void>>(std::move(done));
    queue->async([engine = std::move(engine), promise] {
        const std::vector<float> silence(warmUpSampleCount, 0.0F);
        const auto start = std::chrono::steady_clock::now();
        // A default stop token can never signal a stop, so this run cannot be cancelled through
        // it.
        const auto result = engine->transcribe(silence, QString(QLatin1String("")), std::stop_token{});
        if (result) {
            logLine(AppLog::Category::transcribe, AppLog::Level::info,
                    QStringLiteral("engine warm-up complete (%1 ms)").arg(elapsedMs(start)));
        } else {
            logLine(AppLog::Category::transcribe, AppLog::Level::error,
                    QStringLiteral(
                        "engine warm-up failed: %1 — first real hotkey press will pay the cold-start cost")
                        .arg(result.error().description()));
        }
        // Set after success and failure alike: a ready future says the attempt is over, not that
        // the engine is warm.
        promise->set_value();
    });
    return finished;
}

// Triggers only when neither model is verified and Parakeet is the configured engine; with Whisper
// configured and nothing installed, it does nothing.
void maybeTriggerFirstLaunchParakeetDownload(const InstalledSpeechModels& inventory,
                                             const STTBackendConfig& backend,
                                             std::function<void(LocalSTTEngine)> onTrigger) {
    if (inventory.whisperLargeV3Verified || inventory.parakeetTdtV3Verified) {
        return;
    }
    if (backend.localEngine != LocalSTTEngine::parakeetTdtV3) {
        return;
    }
    logLine(AppLog::Category::lifecycle, AppLog::Level::info,
            QStringLiteral("first-launch parakeet auto-download triggered (inventory empty)"));
    if (onTrigger) {
        // Posted, so `onTrigger` runs from the main thread's queue; whatever it captures must
        // still be alive then.
        MainThread::post([onTrigger = std::move(onTrigger)] { onTrigger(LocalSTTEngine::parakeetTdtV3); });
    }
}

void maybeTriggerFirstLaunchParakeetDownload(const ModelInventoryStore& modelInventoryStore,
                                             const STTBackendConfig& backend,
                                             std::function<void(LocalSTTEngine)> onTrigger) {
    // Both flags are read from this one inventory value.
    const ModelInventory inventory = modelInventoryStore.inventory();
    maybeTriggerFirstLaunchParakeetDownload(
        InstalledSpeechModels{inventory.entry(LocalSTTEngine::whisperLargeV3).verified,
                              inventory.entry(LocalSTTEngine::parakeetTdtV3).verified},
        backend, std::move(onTrigger));
}

} // namespace wf::AppBootstrap
