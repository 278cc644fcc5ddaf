#pragma once

#include "AudioStack/AudioInputDevices.h"
#include "Dictation/DictationRunFinishing.h"
#include "Dictation/DiscardedAudioStore.h"
#include "Dictation/EngineFeedbackPresenting.h"
#include "Dictation/PendingAudioStore.h"
#include "Dictation/RecordingOverlayDisplaying.h"
#include "Dictation/RunDelivery.h"
#include "Dictation/SoundPlayback.h"
#include "Foundation/Scheduler.h"

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

namespace wf {

class HistoryEntry;
struct HistoryEntryInit;
class HistoryStore;
class LexiconSnapshotStore;

// The one finisher of a run, on the GUI thread. `finish` takes the outcome
// through its steps in order: the audio kept for a discard, the transcript
// log, the empty-result and phantom stops with their banners, the injection
// guard's verdict, the dictation count, the history entry assembled from the
// run's own facts, the end of a re-transcription, delivery through its
// `RunDelivery` strategy and the shadow Layer-3 run. It owns the run's latency
// trace from the outcome until the paste. Without a delivery strategy texts
// pass unguarded and nothing is delivered. The steps are public for tests of
// one step.
class DictationRunFinisher final : public DictationRunFinishing,
                                   public std::enable_shared_from_this<DictationRunFinisher> {
public:
    struct Collaborators {
        QPointer<HistoryStore> historyStore;
        LexiconSnapshotStore* lexiconSnapshotStore = nullptr; // optional, outlives the finisher
        QPointer<DiscardedAudioStore> discardedAudio;
        QPointer<DictationStats> stats; // counts the delivered dictations
        std::shared_ptr<EngineFeedbackPresenting> engineFeedback;
        std::shared_ptr<SoundPlayback> sounds;
        std::function<void()> onTranscribeSuccess; // the engine status tracker's success record
        // The audio of runs a quit cut short; a re-transcription that
        // delivered text removes its file. Optional.
        std::shared_ptr<PendingAudioStore> pendingAudio;
    };

    // The decision of the entry of a run that a quit, a logout or a crash
    // cut short; its recording is kept for re-transcription.
    static inline const QString quitAbortedReason = QStringLiteral("quit-aborted");
    // Whether a stored row with this decision offers its recording kept on
    // disk for "Erneut transkribieren": a run cut short by a quit, and a run
    // that ended inside a quit's wait without a text (failed, no speech, a
    // phantom, an empty text).
    static bool offersKeptRecording(const std::optional<QString>& decision);

    struct KeptAudioRestored {
        int rows = 0;                 // new history rows
        int offered = 0;              // recordings offered for re-transcription
        int released = 0;             // files of runs that had ended after all, or of expired rows
        int waitingForKey = 0;        // files that open once the history key is in place
        int waitingForStandbyKey = 0; // files that open once the standby key file reads again
        int movedAside = 0;           // files that never will, moved to "unreadable/" now
        int unreadable = 0;           // everything in "unreadable/", also from earlier starts
        int textsRestored = 0;        // rows given back the texts of a re-transcription
    };

    struct Delivery {
        // How the text reaches the user; absent: nothing is delivered.
        std::shared_ptr<RunDelivery> route;
        // Takes the latency after a paste; absent: the finisher records it
        // itself (`recordLatency`).
        std::function<void(std::optional<DictationLatencyTrace>, const QUuid&,
                           std::optional<LatencyColdReason>, const std::shared_ptr<MainThreadLagProbe>&,
                           MonotonicInstant)>
            recordLatency;
        // The history store's `applyRetranscription(id, from:)`.
        std::function<void(const QUuid&, const std::shared_ptr<HistoryEntry>&)> applyRetranscription;
        std::shared_ptr<Scheduler> scheduler; // the clock; default: QtScheduler
    };

    static constexpr auto bannerWithAction = std::chrono::seconds(12);
    static constexpr auto bannerWithoutAction = std::chrono::seconds(5);
    static constexpr double phantomRmsLimit = -45.0;
    static constexpr double phantomVoiceRatioLimit = 0.15;
    static inline const QString phantomEngine = QStringLiteral("Apple SpeechAnalyzer");

    explicit DictationRunFinisher(Collaborators collaborators, Delivery delivery = {});

    void finish(DictationOutcome& outcome, const Progress& progress) override;

    void upsertLexiconSnapshot(const std::optional<LexiconForensicSnapshot>& snapshot);
    void logTranscript(const FinishedRun& run);
    // True when it finished the run (stored the entry, showed its banner).
    bool finishIfEmpty(const FinishedRun& run, const std::optional<RunDiscard>& discard);
    bool finishIfPhantom(const FinishedRun& run, const std::vector<float>& samples, bool hasActiveAudio,
                         const Progress& progress = {});
    // The text to deliver, or none when the run was stopped here.
    std::optional<QString> sanitizeForInject(const FinishedRun& run);
    // Builds the run's history entry from its own forensics and appends it.
    void appendHistoryEntry(const FinishedRun& run);
    void finishRetranscription(const FinishedRun& run, bool wasSTTFallback);
    // The speech engine delivered a text on its own (no fallback): the banner
    // clears and the engine's status records the success.
    void noteEngineSuccess();
    // At start: each recording a quit left behind becomes a history row
    // ("quit-aborted", once) whose audio is held on disk for "Erneut
    // transkribieren". `inFlight`: runs of this process whose files are not
    // left over. Reads the files on the calling thread.
    KeptAudioRestored restoreKeptAudio(int retentionDays, const QSet<QUuid>& inFlight = {});
    // The same with the files read on the kept-audio store's thread (first
    // sealing again what the standby key sealed, when the history key is in
    // place); the rows are made on the main thread in slices of a few
    // milliseconds, so that thousands of them leave the window (and a quit)
    // answering; then `done` runs there. Call again when the history key
    // arrives after the start.
    void restoreKeptAudioInBackground(int retentionDays, std::function<QSet<QUuid>()> inFlight,
                                      std::function<void(const KeptAudioRestored&)> done = {});
    // The rows of files read back, all at once (main thread).
    KeptAudioRestored restoreKeptAudio(const PendingAudioStore::Loaded& loaded, int retentionDays,
                                       const QSet<QUuid>& inFlight);
    // Entries that left the history take their kept recording with them.
    void keepOnlyKeptAudio(const QSet<QUuid>& entryIDs);
    // Removes the recording kept for `runID` once `history` has written
    // everything asked of it so far, the run's entry with it: while a write
    // fails or waits for space the file stays, and a start after a quit or a
    // crash lists it. Without a history at once.
    static void releaseKeptAudioWhenStored(HistoryStore* history,
                                           const std::shared_ptr<PendingAudioStore>& store,
                                           const QUuid& runID);
    // Pastes or shows the text; records the latency after the paste.
    void deliver(const QString& text, const FinishedRun& run, std::optional<DictationLatencyTrace>& latency,
                 std::optional<LatencyColdReason> coldReason,
                 const std::shared_ptr<MainThreadLagProbe>& lagProbe, const Progress& progress = {});
    void scheduleShadowLayer3IfSkipped(const QString& injectDecision, const QUuid& runID, const QString& raw,
                                       const QString& processed);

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
    // The steps of a run that is not ignored, from the lexicon snapshot to delivery.
    void finishRun(DictationOutcome& outcome, const Progress& progress);
    static HistoryEntryInit entryInit(const FinishedRun& run, const EntryForensics& forensics);
    // Says what waits in "unreadable/", with "Entfernen" for exactly those.
    void presentUnreadableKeptAudio(const QStringList& names);

    // One listing of kept recordings on its way into the history.
    struct RestorePass;
    std::shared_ptr<RestorePass> beginRestore(PendingAudioStore::Loaded loaded, int retentionDays,
                                              const QSet<QUuid>& inFlight);
    // Takes the pass on until `budget` has passed (none: to its end); true when it is done.
    bool restoreSlice(RestorePass& pass, std::optional<std::chrono::milliseconds> budget);
    void restoreItem(RestorePass& pass, const PendingAudioStore::Item& item);
    KeptAudioRestored endRestore(RestorePass& pass);
    // Posts the next slice of a pass running in the background.
    void continueRestore(std::shared_ptr<RestorePass> pass);
    // A re-transcription while only the per-run key stands in: its texts go
    // into the kept file, which stays until a start with the history key.
    void keepTextsOfRetranscription(const FinishedRun& run);

    // Ids of the rows made from kept recordings, whose files stay until
    // a re-transcription delivers text or the row goes.
    QSet<QUuid> restoredKeptAudio_;
    // Ids whose recordings this process let go: a listing read before their
    // removal makes no row of them again.
    QSet<QUuid> releasedKeptAudio_;

    Collaborators c_;
    Delivery d_;
};

} // namespace wf
