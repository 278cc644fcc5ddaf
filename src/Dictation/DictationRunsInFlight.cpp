/*
 * Keeps the count of queued runs and, beside it, a record for each recording written to disk, so
 * that a quit can wait for them, hold outcomes back and report what stays behind. A run counts in
 * `running_` until `finish_` has returned for it, whether on arrival or later from `held_`. Its
 * record is entered by `keeping`, completed by `kept` and removed by `ended`, except for a run
 * without a text while discards are kept. `fill` and `writing` only read this state, so they can
 * be asked again and again during a quit.
 */
#include "Dictation/DictationRunsInFlight.h"

#include <algorithm>
#include <future>

namespace wf {

DictationRunsInFlight::DictationRunsInFlight(Finish finish, std::shared_ptr<PendingAudioStore> keptAudio,
                                             ConfirmStandbyKey confirmStandbyKey)
    : finish_(std::move(finish))
    , keptAudio_(std::move(keptAudio))
    , confirmStandbyKey_(std::move(confirmStandbyKey)) {}

void DictationRunsInFlight::keeping(const QUuid& runID) {
    keeps_.insert(runID, Keep{});
}

void DictationRunsInFlight::kept(const QUuid& runID, std::optional<PendingAudioStore::KeepFailure> failure,
                                 bool standby) {
    const auto keep = keeps_.find(runID);
    if (keep == keeps_.end()) {
        return; // the run ended first; its removal follows the write
    }
    keep->written = true;
    keep->failure = failure;
    // A failed write never counts as sealed with the standby key, so a later failed key check
    // cannot replace the write's own reason.
    keep->standby = !failure && standby;
}

void DictationRunsInFlight::arrived(DictationOutcome outcome) {
    if (holdFinishing_) {
        held_.push_back(std::move(outcome));
        return;
    }
    finish_(std::move(outcome));
    // Counted down after the finishing steps, so the run still shows as running while they
    // execute.
    --running_;
}

bool DictationRunsInFlight::ended(const QUuid& runID, bool endedWithoutText) {
    const auto keep = keeps_.find(runID);
    if (keep == keeps_.end()) {
        return false;
    }
    if (keepDiscards_ && endedWithoutText) {
        // The record stays although the run is over, so that `fill` can report the recording as a
        // kept discard.
        keep->endedAsDiscard = true;
        return false;
    }
    keeps_.erase(keep);
    return true;
}

int DictationRunsInFlight::writing() const {
    return static_cast<int>(
        std::ranges::count_if(keeps_, [](const Keep& keep) { return !keep.written || keep.confirming; }));
}

void DictationRunsInFlight::confirmKeptAudio() {
    if (!confirmStandbyKey_ || keeps_.isEmpty()) {
        return;
    }
    for (Keep& keep : keeps_) {
        // Recordings still being written are marked too, since the check runs after those writes;
        // one whose write has failed has nothing left to confirm.
        keep.confirming = !keep.failure;
    }
    confirmStandbyKey_([this](const KeyCheck& confirmed) {
        for (Keep& keep : keeps_) {
            // A recording that joined after the check was asked for is not covered by its answer.
            if (!keep.confirming) {
                continue;
            }
            keep.confirming = false;
            if (!confirmed && keep.standby) {
                keep.failure = confirmed.error();
            }
        }
    });
}

int DictationRunsInFlight::heldWithText() const {
    return static_cast<int>(std::ranges::count_if(held_, [](const DictationOutcome& outcome) {
        return outcome.kind == DictationOutcome::Kind::transcribed && !outcome.isRetranscription &&
               !outcome.finished.processed.trimmed().isEmpty();
    }));
}

void DictationRunsInFlight::finishHeld() {
    holdFinishing_ = false;
    // The list is moved out with the hold already off, so an outcome arriving while one is
    // finished goes straight through and does not change the list being walked.
    auto held = std::move(held_);
    held_.clear();
    for (auto& outcome : held) {
        finish_(std::move(outcome));
        --running_;
    }
}

QSet<QUuid> DictationRunsInFlight::keptRunIDs() const {
    QSet<QUuid> ids;
    for (auto it = keeps_.cbegin(); it != keeps_.cend(); ++it) {
        if (!it->failure) {
            ids.insert(it.key());
        }
    }
    return ids;
}

void DictationRunsInFlight::fill(DictationQuitReport& report, int releasesUnqueued) const {
    report.inFlight = running_ + releasesUnqueued;
    report.releaseUnqueued = releasesUnqueued > 0;
    report.kept = 0;
    report.discardsKept = 0;
    report.stillWriting = 0;
    report.discardsLost = 0;
    report.lost.clear();
    // A record is kept from the run's queueing until its end (longer only for
    // one that ended without a text): every other run in flight has none.
    int runningWithRecording = 0;
    for (const Keep& keep : keeps_) {
        runningWithRecording += keep.endedAsDiscard ? 0 : 1;
        const bool lost = !keep.written || keep.confirming || keep.failure;
        // A lost discard is counted here and also below, as still writing or as lost.
        report.discardsLost += keep.endedAsDiscard && lost ? 1 : 0;
        if (!keep.written || keep.confirming) {
            ++report.stillWriting;
        } else if (keep.failure) {
            report.lost.push_back(*keep.failure);
        } else if (keep.endedAsDiscard) {
            ++report.discardsKept;
        } else {
            ++report.kept;
        }
    }
    // With three runs in flight and records for two of them, one run is without a recording; the
    // clamp keeps the count from going negative.
    report.withoutRecording = std::max(0, running_ - runningWithRecording);
}

bool DictationRunsInFlight::settleKeptAudio(std::chrono::milliseconds bound) const {
    if (!keptAudio_) {
        return true;
    }
    // The promise is shared with the queued task because a wait that times out returns before the
    // task has run.
    auto reached = std::make_shared<std::promise<void>>();
    auto future = reached->get_future();
    keptAudio_->queue().async([reached] { reached->set_value(); });
    return future.wait_for(bound) == std::future_status::ready;
}

} // namespace wf
