#pragma once

#include "Bootstrap/FeedbackAssembly.h"
#include "Crypto/KeychainStore.h"
#include "Desktop/InputAccess.h"
#include "Desktop/KeyEventSource.h"
#include "Desktop/PasteKeystroke.h"
#include "Dictation/DictationOrchestrator.h"
#include "Dictation/DictationResultPipeline.h"
#include "Dictation/DictationStateMachine.h"
#include "Dictation/DiscardedAudioStore.h"
#include "Dictation/SoundPlayback.h"
#include "Hotkey/HotkeyMonitor.h"
#include "Injection/TextInjector.h"
#include "Layer3/LLMSmoother.h"
#include "Transcription/SwitchableTranscriptionEngine.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/Overlay/RecordingOverlay.h"

#include <QObject>

#include <functional>
#include <memory>

namespace wf {

class DictationRunFinisher;

class AppSettings;
class NeuralVoiceActivityEstimator;
class HistoryStore;
class HotkeyLiveState;
class LexiconSnapshotStore;
class LexiconStore;
class MainWindowPresenter;
class ModelInventoryStore;
class Scheduler;
class TrayStateBridge;
class ResultFallbackBus;
class STTRuntimeStatusTracker;
class UserDefaults;

// The dictation feature of the composition root: the overlay, sounds, paste
// injector, recorder, hotkey and Layer 3 (boot phase "buildPipeline"), then
// the state machine, result pipeline, finisher and orchestrator (phase
// "buildOrchestrator"), and the wiring between them. Builds and owns these
// objects from the narrow input below; the other areas' objects outlive it.
// Main thread.
class DictationAssembly {
public:
    struct Input {
        AppSettings& settings;
        UserDefaults& defaults;
        LexiconStore& lexicon;
        HistoryStore& history;
        LexiconSnapshotStore& lexiconSnapshots;
        DiscardedAudioStore& discardedAudio;
        DictationStats& stats;
        std::shared_ptr<EngineFeedback> engineFeedback;
        ResultFallbackBus& resultFallbackBus;
        std::shared_ptr<SwitchableTranscriptionEngine> transcriber;
        STTRuntimeStatusTracker& statusTracker;
        std::shared_ptr<TrayStateBridge> statusBar;
        HotkeyLiveState& hotkeyLiveState;
        std::function<std::shared_ptr<KeyEventSource>()> makeKeySource;      // absent: the system's
        std::function<std::shared_ptr<PasteKeystroke>()> makePasteKeystroke; // absent: the system's
        std::function<bool()> isHelperBooting{};                             // absent: never
        DictationFeedbackOptions feedback;
        std::function<std::set<LocalSTTEngine>()> activeModelDownloads{}; // absent: none
        // Hooks the smoother into the backend selector; absent: no backend.
        std::function<void(LLMSmoother::Config&)> configureSmoother{};
        // Tells when the voice-activity model is installed or removed while
        // running; absent: the gate keeps the model it found first.
        ModelInventoryStore* inventory = nullptr;
        // The application's clocks, timers and thread hops; absent: Qt's.
        std::shared_ptr<Scheduler> scheduler{};
        // Keeps the desktop's consent for the remote-desktop paste between
        // runs, where the desktop can give it; absent: asked again each run.
        std::shared_ptr<KeychainStore> keychain{};
    };

    explicit DictationAssembly(Input input);
    ~DictationAssembly();

    // Phase "buildPipeline": overlay, sounds, injector, recorder, hotkey, Layer 3.
    void buildCapture();
    // Phase "buildOrchestrator": state machine, pipeline, finisher,
    // orchestrator. `presenter` opens the settings and the result sheet;
    // `livePreviewActive` tells whether the live pill shows partials.
    void buildRun(MainWindowPresenter& presenter, std::function<bool()> livePreviewActive);
    // Before buildRun: whether a press may start a recording, and what a
    // refused press says.
    void setRecordGate(std::function<bool()> canRecordCheck, std::function<QString()> preCheckBlockedMessage);
    // The settings that reach the dictation at once: overlay place and look,
    // a new chord, the held keys for the views and the state machine.
    void wireSettings();

    const std::shared_ptr<RecordingOverlay>& overlay() const { return overlay_; }
    const std::shared_ptr<AudioRecording>& recorder() const { return recorder_; }
    const std::shared_ptr<HotkeyMonitor>& hotkey() const { return hotkey_; }
    const std::shared_ptr<DictationStateMachine>& stateMachine() const { return stateMachine_; }
    const std::shared_ptr<DictationResultPipeline>& pipeline() const { return pipeline_; }
    DictationOrchestrator& orchestrator() const { return *orchestrator_; }
    const std::shared_ptr<LLMSmoother>& llmSmoother() const { return llmSmoother_; }
    // A paste is running or queued (its clipboard not yet restored).
    bool pasteInFlight() const { return injector_ && injector_->isBusy(); }
    // Whether the system's key source is used, which tells what each of its
    // starts settled on; a stand-in source settles with its start.
    bool reportsKeySourceSettling() const { return keySourceSettled_ != nullptr; }
    // `settled` hears what each start of the system's key source settled on
    // (main thread); nothing with a stand-in source.
    void watchKeySource(KeySourceSettledHandler settled);
    // Lists what a quit, a logout or a crash left on disk as history rows,
    // reading the files off the main thread; again when the history key
    // arrives after the start (what it seals opens only then).
    void restoreKeptAudio();
    // Restores asked for and done since the start (tests).
    int keptAudioRestoresAsked() const { return keptAudioRestoresAsked_; }
    int keptAudioRestoresDone() const { return *keptAudioRestoresDone_; }
    // Goes first when the assembly goes: the context of connections that
    // call it, so that none reaches it afterwards.
    QObject* connectionContext() { return &connectionContext_; }

private:
    void followVoiceActivityModel(const std::shared_ptr<NeuralVoiceActivityEstimator>& estimator);

    Input in_;
    std::function<bool()> canRecordCheck_;
    std::function<QString()> preCheckBlockedMessage_;
    std::shared_ptr<RecordingOverlay> overlay_;
    std::shared_ptr<SoundPlayback> sounds_;
    std::shared_ptr<TextInjector> injector_;
    bool kwinTracking_ = false; // the active-window script loaded into KWin
    std::shared_ptr<AudioRecording> recorder_;
    std::shared_ptr<HotkeyMonitor> hotkey_;
    std::shared_ptr<KeyEventSource> keySource_;
    std::shared_ptr<KeySourceSettledHandler> keySourceSettled_; // the system's source only
    std::shared_ptr<LLMSmoother> llmSmoother_;
    std::shared_ptr<DictationStateMachine> stateMachine_;
    std::shared_ptr<DictationResultPipeline> pipeline_;
    std::shared_ptr<DictationRunFinisher> finisher_;
    std::unique_ptr<DictationOrchestrator> orchestrator_;
    int keptAudioRestoresAsked_ = 0;
    std::shared_ptr<int> keptAudioRestoresDone_ = std::make_shared<int>(0);
    QObject connectionContext_; // last: destroyed first
};

} // namespace wf
