#include "Bootstrap/SpeechEngineAssembly.h"

#include "Foundation/MainThread.h"
#include "Logging/AppLog.h"
#include "Transcription/AppleSpeechAnalyzerEngine.h"
#include "Transcription/MissingModelEngine.h"
#include "Transcription/RESTTranscriptionEngine.h"
#include "Transcription/STTRuntimeStatusTracker.h"
#include "Transcription/TranscriptionEngineFactory.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/Menu/TrayModel.h"

namespace wf {

SpeechEngineAssembly::SpeechEngineAssembly(Input input)
    : in_(std::move(input)) {}

SpeechEngineAssembly::~SpeechEngineAssembly() = default;

void SpeechEngineAssembly::build() {
    const STTBackendConfig& backend = in_.backend;
    state_->localKey = backend.localEngine;
    // Opening a model takes seconds: the engine is built on the engine queue
    // and a stand-in takes its place until then.
    state_->pending = std::make_shared<PendingLocalEngine>(backend.localEngine);

    TranscriptionEnginePtr initialEngine = compose(backend, state_->pending);
    transcriber_ = std::make_shared<SwitchableTranscriptionEngine>(initialEngine);
    state_->transcriber = transcriber_;

    engineQueue_ = std::make_unique<SerialQueue>("de.talvik.wortfunk.engine");
    std::weak_ptr<State> weak = state_;
    engineQueue_->async(
        [backend, language = in_.language, pending = state_->pending, weak, build = in_.buildLocalEngine] {
            TranscriptionEnginePtr engine = AppBootstrap::loadLocalEngine(backend, language, build);
            // Fulfilled here on the queue, before the post, so the warm-up job queued next finds
            // the engine even if the main thread has not run install() yet.
            pending->fulfil(engine);
            MainThread::post([weak, engine] {
                if (auto state = weak.lock()) {
                    install(*state, engine);
                }
            });
        });
}

TranscriptionEnginePtr SpeechEngineAssembly::compose(const STTBackendConfig& backend,
                                                     TranscriptionEnginePtr localEngine) const {
    // The callbacks below capture these handles and not `this`, so a composed engine does not
    // depend on the assembly's lifetime. A tracker or banner that is gone by then is skipped.
    QPointer<STTRuntimeStatusTracker> tracker(&in_.statusTracker);
    std::weak_ptr<EngineFeedback> feedback = in_.engineFeedback;
    auto onEngineFallback = [tracker, feedback](const TranscriptionError& error, const QString& engineName) {
        AppLog::systemLog(AppLog::Category::transcribe, AppLog::Level::error,
                          QStringLiteral("remote STT failed: %1 — falling back to %2")
                              .arg(error.description(), engineName));
        AppLog::fileSink::settings(QStringLiteral("STT fallback to ") + engineName + QStringLiteral(": ") +
                                   error.description());
        // Tracker and banner are touched only in this posted step, because a fallback may be
        // reported from another thread.
        MainThread::post([tracker, feedback, error, engineName] {
            if (tracker) {
                tracker->recordFailure(error);
            }
            if (auto banner = feedback.lock()) {
                banner->showFallback(engineName, error.userMessage());
            }
        });
    };

    std::shared_ptr<KeychainStore> keychain = in_.keychain;
    return TranscriptionEngineFactory::build(
        backend, std::move(localEngine),
        [keychain](const QString& service, const QString& account) -> std::optional<QString> {
            auto loaded = keychain->load(service, account);
            // A failed keychain read ends up the same as a missing key: the factory's lookup gets
            // nullopt.
            return loaded ? *loaded : std::nullopt;
        },
        onEngineFallback, &RESTTranscriptionEngine::make,
        [](const QString& locale) { return std::make_shared<AppleSpeechAnalyzerEngine>(locale); });
}

void SpeechEngineAssembly::whenLocalEngineReady(std::function<void(const TranscriptionEnginePtr&)> action) {
    if (state_->ready) {
        action(state_->built);
        return;
    }
    state_->onReady.push_back(std::move(action));
}

void SpeechEngineAssembly::install(State& state, const TranscriptionEnginePtr& engine) {
    // Set before the waiting actions run, so an action that calls whenLocalEngineReady() again is
    // served at once and does not grow the list being walked.
    state.ready = true;
    state.built = engine;
    // In local mode the switchable engine holds the stand-in itself; in the
    // other modes the stand-in is the fallback and forwards from now on.
    if (state.transcriber->currentEngine() == state.pending) {
        state.transcriber->replace(engine);
    }
    if (std::dynamic_pointer_cast<MissingModelEngine>(engine)) {
        AppLog::systemLog(
            AppLog::Category::lifecycle, AppLog::Level::notice,
            QStringLiteral("local speech model %1 is not installed").arg(rawValue(state.localKey)));
    }
    // Clears the loading row first; an action run below may then write the current health into it.
    if (state.menuBar) {
        state.menuBar->setSttHealth(std::nullopt);
    }
    for (const auto& action : std::exchange(state.onReady, {})) {
        action(engine);
    }
}

void SpeechEngineAssembly::queueWarmUp() {
    // The queue runs one job at a time, so pending->engine() is read after the build job has
    // fulfilled it.
    engineQueue_->async([backend = in_.backend, pending = state_->pending] {
        (void)AppBootstrap::warmUpEngineInBackground(AppBootstrap::warmUpEngine(backend, pending->engine()));
    });
}

void SpeechEngineAssembly::showLoadingIn(TrayModel& model) {
    // Remembered in every mode, but only local mode with an unfinished build shows the loading
    // state.
    state_->menuBar = &model;
    if (in_.backend.mode == STTEngineMode::local && !state_->ready) {
        model.setSttHealth(
            TrayHealthMapper::sttSnapshot(STTHealth::installing(state_->localKey, std::nullopt)));
    }
}

} // namespace wf
