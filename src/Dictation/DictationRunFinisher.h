#pragma once

#include "AudioStack/AudioInputDevices.h"
#include "Dictation/DictationRunFinishing.h"
#include "Dictation/DiscardedAudioStore.h"
#include "Dictation/EngineFeedbackPresenting.h"
#include "Dictation/RecordingOverlayDisplaying.h"
#include "Dictation/RunDelivery.h"
#include "Dictation/SoundPlayback.h"
#include "Foundation/Scheduler.h"

#include <QPointer>
#include <functional>
#include <memory>

namespace wf {

class HistoryEntry;
class HistoryStore;
class LexiconSnapshotStore;

// The one finisher of a run, on the GUI thread: the transcript log, the
// empty-result and phantom stops with their banners, the injection guard's
// verdict, the history entry assembled from the run's own facts, the end of a
// re-transcription, and delivery through its `RunDelivery` strategy. It owns
// the run's latency trace from the outcome until the paste. Without a
// delivery strategy texts pass unguarded and nothing is delivered.
class DictationRunFinisher final : public DictationRunFinishing {
public:
    struct Collaborators {
        QPointer<HistoryStore> historyStore;
        LexiconSnapshotStore* lexiconSnapshotStore = nullptr; // optional, outlives the finisher
        QPointer<DiscardedAudioStore> discardedAudio;
        std::shared_ptr<EngineFeedbackPresenting> engineFeedback;
        std::shared_ptr<SoundPlayback> sounds;
        std::function<void()> onTranscribeSuccess; // the engine status tracker's success record
    };

    struct Delivery {
        // How the text reaches the user; absent: nothing is delivered.
        std::shared_ptr<RunDelivery> route;
        std::function<void(const PillWaitMode&)> reportStage;
        // Takes the latency after a paste; absent: the finisher records it
        // itself (`recordLatency`).
        std::function<void(std::optional<DictationLatencyTrace>, const QUuid&,
                           std::optional<LatencyColdReason>, const std::shared_ptr<MainThreadLagProbe>&,
                           MonotonicInstant)>
            recordLatency;
        // The history store's `applyRetranscription(id, from:)`.
        std::function<void(const QUuid&, const std::shared_ptr<HistoryEntry>&)> applyRetranscription;
        std::function<void()> onAudioRetained;
        std::shared_ptr<Scheduler> scheduler; // the clock; default: QtScheduler
    };

    static constexpr auto bannerWithAction = std::chrono::seconds(12);
    static constexpr auto bannerWithoutAction = std::chrono::seconds(5);
    static constexpr double phantomRmsLimit = -45.0;
    static constexpr double phantomVoiceRatioLimit = 0.15;
    static inline const QString phantomEngine = QStringLiteral("Apple SpeechAnalyzer");

    explicit DictationRunFinisher(Collaborators collaborators, Delivery delivery = {});

    void upsertLexiconSnapshot(const std::optional<LexiconForensicSnapshot>& snapshot) override;
    void logTranscript(const FinishedRun& run) override;
    bool finishIfEmpty(const FinishedRun& run, const std::optional<RunDiscard>& discard) override;
    bool finishIfPhantom(const FinishedRun& run, const std::vector<float>& samples,
                         bool hasActiveAudio) override;
    std::optional<QString> sanitizeForInject(const FinishedRun& run) override;
    void appendHistoryEntry(const FinishedRun& run) override;
    void finishRetranscription(const FinishedRun& run, bool wasSTTFallback) override;
    void noteEngineSuccess() override;
    void deliver(const QString& text, const FinishedRun& run, std::optional<DictationLatencyTrace>& latency,
                 std::optional<LatencyColdReason> coldReason,
                 const std::shared_ptr<MainThreadLagProbe>& lagProbe) override;
    void scheduleShadowLayer3IfSkipped(const QString& injectDecision, const QUuid& runID, const QString& raw,
                                       const QString& processed) override;

    // The reason a phantom result is suppressed with, or none.
    static std::optional<QString> phantomReason(const FinishedRun& run, bool hasActiveAudio);

    // After a paste: marks `paste`, merges the latency metadata into the
    // entry and logs "inject.done". Nothing without a trace.
    static void recordLatency(HistoryStore* historyStore, std::optional<DictationLatencyTrace> trace,
                              const QUuid& runID, std::optional<LatencyColdReason> coldReason,
                              const std::shared_ptr<MainThreadLagProbe>& lagProbe, MonotonicInstant pastedAt);

    // A new, unstored entry for the run with the given forensics.
    std::shared_ptr<HistoryEntry> historyEntry(const FinishedRun& run, const EntryForensics& forensics) const;

private:
    Collaborators c_;
    Delivery d_;
};

} // namespace wf
