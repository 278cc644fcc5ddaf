#pragma once

#include "AudioStack/AudioSignalDetector.h"
#include "AudioStack/VoiceActivityGate.h"
#include "Dictation/DictationPipelineRunning.h"
#include "Dictation/DictationRunFinishing.h"
#include "Dictation/DictationTextStages.h"
#include "Dictation/DiscardedAudioStore.h"
#include "Dictation/EngineFeedbackPresenting.h"
#include "Dictation/FinishedRun.h"
#include "Dictation/PipelineRunQueue.h"
#include "Dictation/STTDeadlinePolicy.h"
#include "Dictation/SoundPlayback.h"
#include "Platform/MainThread.h"
#include "Transcription/LocalSTTEngine.h"
#include "Transcription/TranscriptionEngine.h"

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
// on the main thread; `process` runs on the queue's worker and hops to the
// main thread (waiting there) only for short pieces. The main thread never
// waits for the worker.
class DictationResultPipeline final : public DictationPipelineRunning,
                                      public std::enable_shared_from_this<DictationResultPipeline> {
public:
    struct Collaborators {
        TranscriptionEnginePtr transcriber;
        std::shared_ptr<DictationTextStages> textStages;    // absent: the raw text is used unchanged
        std::shared_ptr<DictationRunFinishing> finishing;
        AudioSignalDetector signalDetector{0.005f};
        std::optional<VoiceActivityGate> voiceActivityGate;
        QPointer<DiscardedAudioStore> discardedAudio;       // main
        QPointer<DictationStats> stats;                      // main
        QPointer<HistoryStore> historyStore;                 // main; entries-refreshed hook, latency record
        std::shared_ptr<EngineFeedbackPresenting> engineFeedback; // main
        std::shared_ptr<SoundPlayback> sounds;               // main; the error sound
        std::function<bool()> vadEnabled;                    // main; audioInject.vadEnabled
        std::function<QString()> initialPrompt;              // main; the lexicon's prompt
        std::function<std::set<LocalSTTEngine>()> activeModelDownloads; // main
        STTDeadlinePolicy sttDeadline;
        std::function<void()> onTranscribeSuccess;           // main
        MainThread::Executor mainQueue;                      // default: the GUI thread
        std::function<MonotonicInstant()> monotonicNow;      // default: steady clock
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
                       std::optional<LatencyColdReason> coldReason, const std::shared_ptr<MainThreadLagProbe>& lagProbe,
                       MonotonicInstant pastedAt);

    // The voice-activity check (worker).
    VoiceActivityVerdict evaluateVoiceActivity(const std::vector<float>& samples, double durationSec,
                                               bool isRetranscription);

    // Waits until every queued run has finished (tests, shutdown). Not on the main thread.
    void drainForTesting() { runQueue_.drain(); }

    static QString engineName(LocalSTTEngine engine);

private:
    struct Run;

    explicit DictationResultPipeline(Collaborators collaborators);
    void process(DictationRequest request);
    void firePipelineComplete();
    std::expected<std::pair<TranscriptionResult, std::int64_t>, STTStageError>
    transcribe(const std::vector<float>& samples, double durationSec, std::int64_t heldMs, float audioRms,
               const QString& initialPrompt);
    void handleTranscriptionFailure(const STTStageError& error, std::size_t sampleCount, const QUuid& entryID);
    void replaceHungEngine();
    void recordDiscardedRun(Run& run, const RunDiscard& discard, const std::optional<VoiceActivitySummary>& vadSummary,
                            std::int64_t elapsedMs);
    void finalizeRun(Run& run, FinishedRun finished, const std::optional<RunDiscard>& discard,
                     const std::vector<float>& samples, bool hasActiveAudio, bool wasSTTFallback);
    void endRun(Run& run);
    MonotonicInstant now() const;

    // Runs `fn` on the main thread and waits for it (worker only).
    template <class F> auto onMain(F&& fn) -> std::invoke_result_t<F>;

    Collaborators c_;
    std::mutex coldLock_;
    LatencyColdClassifier coldClassifier_{std::chrono::seconds(1800)};
    PipelineRunQueue runQueue_;
};

} // namespace wf
