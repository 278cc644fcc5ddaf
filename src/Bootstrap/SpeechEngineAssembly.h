#pragma once

#include "Bootstrap/AppBootstrap.h"
#include "Bootstrap/PendingLocalEngine.h"
#include "Crypto/KeychainStore.h"
#include "Foundation/SerialQueue.h"
#include "Transcription/STTBackendConfig.h"
#include "Transcription/SwitchableTranscriptionEngine.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

namespace wf {

class EngineFeedback;
class TrayModel;
class STTRuntimeStatusTracker;

// The speech engines of the composition root: the configured composition
// (remote or speech analyser with the local engine as fallback) behind the
// one switchable engine, with the local engine built on the engine queue
// ("wf.engine") and installed on the main thread when it is ready. Its warm-up
// follows on the same queue. Main thread, except where noted.
class SpeechEngineAssembly {
public:
    struct Input {
        STTBackendConfig backend;
        QString language;
        std::shared_ptr<KeychainStore> keychain;
        std::shared_ptr<EngineFeedback> engineFeedback; // fallback banners
        STTRuntimeStatusTracker& statusTracker;
        AppBootstrap::LocalEngineBuilder buildLocalEngine;
    };

    explicit SpeechEngineAssembly(Input input);
    // Joins the engine queue: a build in flight ends first.
    ~SpeechEngineAssembly();

    // Phase "buildEngines": the stand-in for the local engine, the
    // composition and the switchable engine; then the build starts.
    void build();
    // Phase "warmUp": queues the warm-up after the build.
    void queueWarmUp();
    // The engine row shows the model being prepared until it is installed
    // (local mode only).
    void showLoadingIn(TrayModel& model);

    const std::shared_ptr<SwitchableTranscriptionEngine>& transcriber() const { return transcriber_; }
    bool isLocalEngineReady() const { return state_->ready; }

    // The composition for a configuration around a local engine, as build()
    // makes it. Never fails.
    TranscriptionEnginePtr compose(const STTBackendConfig& backend, TranscriptionEnginePtr localEngine) const;
    // The local engine kind of the start-up configuration, and its stand-in
    // (which forwards to the built engine once it is ready).
    LocalSTTEngine localKey() const { return state_->localKey; }
    TranscriptionEnginePtr localEngine() const { return state_->pending; }
    const AppBootstrap::LocalEngineBuilder& localEngineBuilder() const { return in_.buildLocalEngine; }
    // Runs `action` on the main thread with the built local engine once it is
    // installed (at once when it already is).
    void whenLocalEngineReady(std::function<void(const TranscriptionEnginePtr&)> action);

private:
    // What the main-thread installation reaches after the build.
    struct State {
        LocalSTTEngine localKey = LocalSTTEngine::parakeetTdtV3;
        std::shared_ptr<PendingLocalEngine> pending;
        std::shared_ptr<SwitchableTranscriptionEngine> transcriber;
        QPointer<TrayModel> menuBar;
        bool ready = false;
        TranscriptionEnginePtr built;
        std::vector<std::function<void(const TranscriptionEnginePtr&)>> onReady;
    };
    static void install(State& state, const TranscriptionEnginePtr& engine);

    Input in_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_ptr<SwitchableTranscriptionEngine> transcriber_;
    // Last: joined first.
    std::unique_ptr<SerialQueue> engineQueue_;
};

} // namespace wf
