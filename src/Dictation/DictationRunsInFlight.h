#pragma once

#include "Dictation/DictationOutcome.h"
#include "Dictation/DictationQuitReport.h"
#include "Dictation/PendingAudioStore.h"

#include <QHash>
#include <QSet>
#include <QUuid>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

// The dictation runs between their queueing and the end of their finishing
// steps on the main thread, with the recordings kept on disk for them: what a
// quit waits for, holds and reports. The pipeline tells it each step of a run
// (`started`, `keeping`, `kept`, `arrived`, `ended`); the quit reads and steers
// it through the rest. Main thread.
class DictationRunsInFlight {
public:
    // Takes one outcome through the pipeline's finishing steps (entry,
    // delivery).
    using Finish = std::function<void(DictationOutcome)>;
    using KeyCheck = std::expected<void, PendingAudioStore::KeepFailure>;
    // Asks the kept-audio store's thread to check the standby key again
    // (`PendingAudioStore::confirmStandbyKey`, after the writes asked for
    // before it) and hands the answer to `answered` on the main thread;
    // never once the pipeline has gone.
    using ConfirmStandbyKey = std::function<void(std::function<void(KeyCheck)> answered)>;

    // `keptAudio`: the store the recordings are written to; absent: nothing
    // is kept (and `confirmStandbyKey` is never asked).
    DictationRunsInFlight(Finish finish, std::shared_ptr<PendingAudioStore> keptAudio,
                          ConfirmStandbyKey confirmStandbyKey);

    // --- Told by the pipeline -------------------------------------------------

    // A run was queued.
    void started() { ++running_; }
    // Its recording is being written to disk.
    void keeping(const QUuid& runID);
    // The write ended, with its reason when it failed, and whether the
    // standby key sealed it. A run that ended first (and took its record with
    // it) is left alone.
    void kept(const QUuid& runID, std::optional<PendingAudioStore::KeepFailure> failure, bool standby);
    // The run's outcome reached the main thread: finished at once, or held
    // while the finishing is held.
    void arrived(DictationOutcome outcome);
    // The run ended as its entry. Answers whether its recording on disk goes
    // once the entry is written: not when none was kept, and not while
    // recordings of discards are kept (a quit's wait) for a run that ended
    // without a text (failed, no speech, a phantom, an empty text): that
    // file stays for the next start, which offers it beside the run's row.
    bool ended(const QUuid& runID, bool endedWithoutText);

    // --- Read and steered by the quit ---------------------------------------

    // Runs queued whose outcome has not been finished.
    int running() const { return running_; }
    // Recordings still being written, or whose key is being checked again
    // (`confirmKeptAudio`).
    int writing() const;
    // A quit begins: has the standby key the recordings were sealed with
    // checked again on disk (written again from memory when it went or
    // changed). Until the answer they count in `writing`; a key that cannot
    // be written again makes those sealed with it lost, with the reason.
    void confirmKeptAudio();
    // While set, an outcome that arrives is held before its finishing steps
    // until `finishHeld` (a quit waits for the chord's keys to come up before
    // anything is pasted).
    void holdFinishing(bool hold) { holdFinishing_ = hold; }
    int held() const { return static_cast<int>(held_.size()); }
    // Of those, the dictations with a text to paste.
    int heldWithText() const;
    // Finishes the held outcomes now, in their order.
    void finishHeld();
    // While set, a run that ends without a text keeps its recording on disk
    // (see `ended`).
    void keepRecordingsOfDiscards(bool keep) { keepDiscards_ = keep; }
    // Every run of this process whose recording is (or is being) kept: the
    // files a listing at start must not take for left-overs.
    QSet<QUuid> keptRunIDs() const;
    // The counts of `report` as they stand now: what a quit that ends here
    // leaves behind (`inFlight`, `kept`, `lost`, `stillWriting`,
    // `discardsKept`); `releasesUnqueued` releases have not reached the
    // pipeline yet.
    void fill(DictationQuitReport& report, int releasesUnqueued) const;
    // Waits at most `bound` for the kept-audio store's work asked for so far
    // (after the history's writes: the removals they let go). Tells whether
    // it was done. Any thread but the store's.
    bool settleKeptAudio(std::chrono::milliseconds bound) const;

private:
    // Where the kept recording of a run stands.
    struct Keep {
        bool written = false;
        bool standby = false;    // sealed with the standby key
        bool confirming = false; // its key is being checked again
        std::optional<PendingAudioStore::KeepFailure> failure;
        // The run ended as a discard whose recording stays for the next start.
        bool endedAsDiscard = false;
    };

    Finish finish_;
    std::shared_ptr<PendingAudioStore> keptAudio_;
    ConfirmStandbyKey confirmStandbyKey_;
    int running_ = 0;
    bool holdFinishing_ = false;
    bool keepDiscards_ = false;
    std::vector<DictationOutcome> held_;
    QHash<QUuid, Keep> keeps_;
};

} // namespace wf
