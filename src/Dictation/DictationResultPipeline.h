#pragma once

#include "AudioStack/AudioSignalDetector.h"
#include "AudioStack/VoiceActivityGate.h"
#include "Dictation/DictationOutcome.h"
#include "Dictation/DictationPipelineRunning.h"
#include "Dictation/DictationRunContext.h"
#include "Dictation/DictationRunFinishing.h"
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
    // Runs started with `run` whose outcome has not been finished on the main
    // thread yet (quit waits for them). Main thread.
    int runsInFlight() const { return runsInFlight_; }
    // Of those, the runs whose audio is kept on disk: what a quit that cannot
    // wait for them leaves for the next start. Main thread.
    int keptRunsInFlight() const;
    // The runs whose audio could not be kept, with the reason for each: a
    // quit that cannot wait for them loses them. Main thread.
    std::vector<PendingAudioStore::KeepFailure> unkeptRunsInFlight() const;
    // Recordings of runs in flight still being written, or whose key is
    // being checked again (`confirmKeptAudio`). Main thread.
    int keepsWriting() const;
    // A quit begins: asks the kept-audio store's thread to check again that
    // the standby key the recordings of the runs in flight were sealed with
    // is still on disk (written again from memory when it went). Until the
    // answer they count in `keepsWriting`; a key that cannot be written
    // again makes them runs whose audio could not be kept. Main thread.
    void confirmKeptAudio();
    // While set, an outcome that arrives is held before its finishing steps
    // (entry, delivery) until `finishHeld` (a quit waits for the chord's keys
    // to come up before anything is pasted). Main thread.
    void holdFinishing(bool hold) { holdFinishing_ = hold; }
    int heldOutcomes() const { return static_cast<int>(heldOutcomes_.size()); }
    // Of those, the dictations with a text to paste. Main thread.
    int heldOutcomesWithText() const;
    // Finishes the held outcomes now, in order. Main thread.
    void finishHeld();
    // Waits at most `bound` for the kept-audio store's work asked for so far
    // (a quit, after the history's writes: the releases they let go). Tells
    // whether it was done.
    bool settleKeptAudio(std::chrono::milliseconds bound);
    // Every run of this process whose audio is (or is being) kept. Main thread.
    QSet<QUuid> keptRunIDsInFlight() const;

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
               const QString& initialPrompt);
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

    // Main thread: one outcome through the finisher, then the failure banner
    // and the end of its trace.
    void finish(DictationOutcome outcome);
    void presentTranscriptionFailure(const DictationOutcome& outcome);
    MonotonicInstant now() const;

    Collaborators c_;
    std::mutex coldLock_;
    LatencyColdClassifier coldClassifier_{std::chrono::seconds(1800)};
    // Where the kept audio of a run in flight stands.
    struct KeepState {
        bool written = false;
        bool standby = false;    // sealed with the standby key
        bool confirming = false; // its key is being checked again
        std::optional<PendingAudioStore::KeepFailure> failure;
    };
    int runsInFlight_ = 0;                       // main
    bool holdFinishing_ = false;                 // main
    std::vector<DictationOutcome> heldOutcomes_; // main
    QHash<QUuid, KeepState> keptInFlight_;       // main
    PipelineRunQueue runQueue_;
};

} // namespace wf
