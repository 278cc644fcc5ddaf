#pragma once

#include "Transcription/STTBackendConfig.h"
#include "Transcription/SwitchableTranscriptionEngine.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace wf {

class AppSettings;
class STTHealthMonitor;

// Decides what the one switchable engine of the dictation pipeline wraps: it
// rebuilds the composition after a change of the engine configuration, after a
// local model finished downloading (or the configured one was deleted), and
// after the pipeline reports a hung engine, and it keeps the health monitor's
// record of failed local builds in step with every build it installs.
//
// GUI thread. Local engines (a Whisper model takes seconds to open) are always
// built on a worker thread of their own; what they yield is checked and
// installed back on the GUI thread. A build whose kind the user has left
// meanwhile is logged and dropped.
class STTEngineSwapSupervisor : public QObject {
    Q_OBJECT

public:
    struct Builders {
        // The local engine of a kind, or the missing-model placeholder when its
        // model is not installed; fails when a present model cannot be opened.
        // Called on a worker thread.
        std::function<TranscriptionExpected<TranscriptionEnginePtr>(LocalSTTEngine)> buildLocalEngine;
        // The composition for a configuration around the given local engine
        // (remote or speech analyser with the local engine as fallback). Never
        // fails. Called on the GUI thread.
        std::function<TranscriptionEnginePtr(const STTBackendConfig&, TranscriptionEnginePtr)> buildComposite;
    };

    STTEngineSwapSupervisor(LocalSTTEngine initialKey, TranscriptionEnginePtr initialEngine,
                            Builders builders, std::shared_ptr<SwitchableTranscriptionEngine> transcriber,
                            STTHealthMonitor& sttHealthMonitor, QObject* parent = nullptr);
    // Releases a hang recovery that still waits.
    ~STTEngineSwapSupervisor() override;

    // Once, when the settings are wired: observes the engine configuration's
    // change signal and takes the switchable engine's hang recovery. The
    // observer holds this supervisor weakly.
    void attach(AppSettings& settings);

    // A new engine configuration: a changed mode, endpoint or model installs a
    // new composition at once; a changed local engine kind starts its build.
    void handleBackendChange(const STTBackendConfig& config);
    // A completed download (or the deletion) of `engine`'s model: rebuilds it
    // when it is still the configured local engine.
    void swapAfterDownload(LocalSTTEngine engine);
    // Rebuilds the configured local engine after a hang; `done` runs on the GUI
    // thread when the replacement is installed or abandoned.
    void replaceHungEngine(std::function<void()> done = {});

    LocalSTTEngine currentLocalKey() const { return currentLocalKey_; }
    const TranscriptionEnginePtr& currentLocalEngine() const { return currentLocalEngine_; }

private:
    // Runs the local build for `kind` on a worker, then `then` on the GUI
    // thread with its result (unless the supervisor is gone).
    void buildOffMainThread(LocalSTTEngine kind,
                            std::function<void(TranscriptionExpected<TranscriptionEnginePtr>)> then);
    void installComposite(const STTBackendConfig& config);
    // Installs and logs the mode it was built for.
    void rebuildForMode(const STTBackendConfig& config);
    void recordBuild(LocalSTTEngine kind, const TranscriptionEnginePtr& engine);

    LocalSTTEngine currentLocalKey_;
    TranscriptionEnginePtr currentLocalEngine_;
    Builders builders_;
    std::shared_ptr<SwitchableTranscriptionEngine> transcriber_;
    STTHealthMonitor& sttHealthMonitor_;
    QPointer<AppSettings> settings_;
    // Shared with the hang-recovery closure, which outlives nothing it needs.
    struct HangWaiters;
    std::shared_ptr<HangWaiters> hangWaiters_;
};

} // namespace wf
