#pragma once

#include "AudioStack/AudioInputDevices.h"
#include "Dictation/DictationRunFinishing.h"
#include "Dictation/DiscardedAudioStore.h"
#include "Dictation/EngineFeedbackPresenting.h"
#include "Dictation/SoundPlayback.h"

#include <QPointer>
#include <functional>
#include <memory>

namespace wf {

class HistoryEntry;
class HistoryStore;
class LexiconSnapshotStore;

// The finishing steps that store a run in the history: the transcript log,
// the empty-result stop with its banner, and the history entry assembled from
// the run. Delivery, the injection guard, the phantom check, re-transcription
// results and the shadow run belong to the text-delivery side, which derives
// from this class; here they pass the text on unchanged and deliver nothing.
// Main thread.
class DictationRunFinisher : public DictationRunFinishing {
public:
    struct Collaborators {
        QPointer<HistoryStore> historyStore;
        LexiconSnapshotStore* lexiconSnapshotStore = nullptr; // optional, outlives the finisher
        QPointer<DiscardedAudioStore> discardedAudio;
        std::shared_ptr<EngineFeedbackPresenting> engineFeedback;
        std::shared_ptr<SoundPlayback> sounds;
        std::function<void()> onTranscribeSuccess; // the engine status tracker's success record
    };

    static constexpr auto bannerWithAction = std::chrono::seconds(12);
    static constexpr auto bannerWithoutAction = std::chrono::seconds(5);

    explicit DictationRunFinisher(Collaborators collaborators);

    void upsertLexiconSnapshot(const std::optional<LexiconForensicSnapshot>& snapshot) override;
    void logTranscript(const FinishedRun& run) override;
    bool finishIfEmpty(const FinishedRun& run, const std::optional<RunDiscard>& discard) override;
    bool finishIfPhantom(const FinishedRun& run, const std::vector<float>& samples, bool hasActiveAudio) override;
    std::optional<QString> sanitizeForInject(const FinishedRun& run) override;
    void appendHistoryEntry(const FinishedRun& run) override;
    void finishRetranscription(const FinishedRun& run, bool wasSTTFallback) override;
    void noteEngineSuccess() override;
    void deliver(const QString& text, const FinishedRun& run, std::optional<DictationLatencyTrace>& latency,
                 std::optional<LatencyColdReason> coldReason,
                 const std::shared_ptr<MainThreadLagProbe>& lagProbe) override;
    void scheduleShadowLayer3IfSkipped(const QString& injectDecision, const QUuid& runID, const QString& raw,
                                       const QString& processed) override;

    // After a paste: marks `paste`, merges the latency metadata into the
    // entry and logs "inject.done". Nothing without a trace.
    static void recordLatency(HistoryStore* historyStore, std::optional<DictationLatencyTrace> trace,
                              const QUuid& runID, std::optional<LatencyColdReason> coldReason,
                              const std::shared_ptr<MainThreadLagProbe>& lagProbe, MonotonicInstant pastedAt);

    // A new, unstored entry for the run with the given forensics.
    std::shared_ptr<HistoryEntry> historyEntry(const FinishedRun& run, const EntryForensics& forensics) const;

protected:
    const Collaborators& collaborators() const { return c_; }

private:
    Collaborators c_;
};

} // namespace wf
