#pragma once

#include "AudioStack/AudioSignalDetector.h"
#include "AudioStack/VoiceActivityGate.h"
#include "Dictation/DictationOutcome.h"
#include "Dictation/DictationPipelineRunning.h"
#include "Dictation/DictationRunContext.h"
#include "Dictation/DictationRunFinishing.h"
#include "Dictation/DictationRunsInFlight.h"
#include "Dictation/DictationTextStages.h"
#include "Dictation/DiscardedAudioStore.h"
#include "Dictation/EngineFeedbackPresenting.h"
#include "Dictation/FinishedRun.h"
#include "Dictation/PendingAudioStore.h"
#include "Dictation/PipelineRunQueue.h"
#include "Dictation/STTDeadlinePolicy.h"
#include "Dictation/SoundPlayback.h"
#include "Foundation/MainThread.h"
#include "Foundation/Scheduler.h"
#include "Models/LocalSTTEngine.h"
#include "Platform/FreeCpus.h"
#include "Transcription/TranscriptionEngine.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace wf {

class HistoryStore;

// Processes dictation requests one at a time on its run queue: the length,
// silence and voice-activity gates, speech-to-text under a deadline, the text
// layers, and on the main thread the finishing steps. Every ordinary run that
// is not a bare key tap ends as one history entry; discards keep their audio
// for re-transcription where it was usable.
//
// Threads: `run`, the callbacks and every collaborator marked "main" are used
// on the main thread. `process` runs on the queue's worker on the run's
// captured context alone and never waits for the main thread: its progress
// (stage reports, "engine answered") is posted there, and it ends with one
// `DictationOutcome` that `finish` takes on the main thread. The main thread
// never waits for the worker either.
class DictationResultPipeline final : public DictationPipelineRunning,
                                      public std::enable_shared_from_this<DictationResultPipeline> {
public:
    struct Collaborators {
        TranscriptionEnginePtr transcriber;
        std::shared_ptr<DictationTextStages> textStages; // absent: the raw text is used unchanged
        std::shared_ptr<DictationRunFinishing> finishing;
        AudioSignalDetector signalDetector{0.005f};
        std::optional<VoiceActivityGate> voiceActivityGate;
        QPointer<DiscardedAudioStore> discardedAudio; // main
        QPointer<HistoryStore> historyStore;          // main; entries-refreshed hook, latency record
        std::shared_ptr<EngineFeedbackPresenting> engineFeedback; // main
        std::shared_ptr<SoundPlayback> sounds;                    // main; the error sound
        // Captures the context of a run that arrives without one (a
        // re-transcription, a direct call). Absent: the defaults. Main.
        std::function<DictationRunContext()> captureRunContext;
        // The speech models being downloaded now. Main.
        std::function<std::set<LocalSTTEngine>()> activeModelDownloads;
        // Keeps the audio of each queued run on disk until its entry is
        // stored, written on the store's own thread; absent: nothing is kept.
        std::shared_ptr<PendingAudioStore> pendingAudio;
        STTDeadlinePolicy sttDeadline;
        // Hops to the main thread and the clock; default: QtScheduler.
        std::shared_ptr<Scheduler> scheduler;
    };

    static constexpr double sampleRate = 16000;
    static constexpr double shortTapSeconds = 0.3;
    static constexpr std::int64_t heldForMissingAudioMs = 1500;
    static constexpr auto resetLimit = std::chrono::seconds(30);

    static std::shared_ptr<DictationResultPipeline> create(Collaborators collaborators);
    ~DictationResultPipeline() override;

    void run(DictationRequest request) override;
    // Starts a re-transcription of a held discarded recording. Main thread.
    void retranscribe(const QUuid& entryID);
    // "Erneut transkribieren" while the audio of `entryID` is held, else none. Main thread.
    std::optional<EngineBanner::Action> retranscribeAction(const QUuid& entryID) const;
    // After a paste: marks `paste`, merges the latency metadata into the entry
    // and logs "inject.done". Main thread.
    void recordLatency(std::optional<DictationLatencyTrace> trace, const QUuid& runID,
                       std::optional<LatencyColdReason> coldReason,
                       const std::shared_ptr<MainThreadLagProbe>& lagProbe, MonotonicInstant pastedAt);

    // The voice-activity check (worker).
    VoiceActivityVerdict evaluateVoiceActivity(const std::vector<float>& samples, double durationSec,
                                               bool isRetranscription, bool vadEnabled);

    // Waits until every queued run has finished (tests, shutdown). Not on the main thread.
    void drainForTesting() { runQueue_.drain(); }
    // The runs between their queueing and their finishing, with their kept
    // recordings: what a quit waits for, holds and reports. Main thread.
    DictationRunsInFlight& inFlight() { return inFlight_; }
    const DictationRunsInFlight& inFlight() const { return inFlight_; }

    static QString engineName(LocalSTTEngine engine);

private:
    struct Run;

    explicit DictationResultPipeline(Collaborators collaborators);

    // Worker: one run from its request to its outcome, then the engine's
    // recovery after a failure.
    DictationOutcome process(DictationRequest request);
    void recoverAfterFailure(const DictationOutcome& outcome);
    std::expected<std::pair<TranscriptionResult, std::int64_t>, STTStageError>
    transcribe(const std::vector<float>& samples, double durationSec, std::int64_t heldMs, float audioRms,
               const QString& initialPrompt, const std::optional<FreeCpus::Sample>& cpuLook);
    void logTranscriptionFailure(const STTStageError& error, std::size_t sampleCount);
    void replaceHungEngine();
    DictationOutcome discarded(Run& run, const RunDiscard& discard,
                               const std::optional<VoiceActivitySummary>& vadSummary, std::int64_t elapsedMs);
    DictationOutcome ended(Run& run, DictationOutcome::Kind kind);
    // Posts to the main thread without waiting (worker).
    void post(std::function<void(DictationResultPipeline&)> task);
    void firePipelineComplete();
    // Main thread: writes the request's audio before it is queued.
    void keepAudio(const DictationRequest& request);
    // Main thread: the runs' `ConfirmStandbyKey` (the key checked on the
    // kept-audio store's thread, the answer back here).
    void confirmStandbyKey(std::function<void(DictationRunsInFlight::KeyCheck)> answered);

    // Main thread: one outcome through the finisher, then the failure banner
    // and the end of its trace.
    void finish(DictationOutcome outcome);
    void presentTranscriptionFailure(const DictationOutcome& outcome);
    MonotonicInstant now() const;

    Collaborators c_;
    std::mutex coldLock_;
    LatencyColdClassifier coldClassifier_{std::chrono::seconds(1800)};
    DictationRunsInFlight inFlight_; // main
    PipelineRunQueue runQueue_;
};

} // namespace wf
