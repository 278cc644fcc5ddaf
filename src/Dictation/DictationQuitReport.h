#pragma once

#include "Dictation/PendingAudioStore.h"

#include <QString>
#include <chrono>
#include <vector>

namespace wf {

// What a quit that could not wait for the dictations in flight left behind,
// and how it is said: the log line, the German lines of the notice while the
// quit waits and when it ends, and what the next start says of it.
struct DictationQuitReport {
    int inFlight = 0; // runs not finished when the wait ended
    int kept = 0;     // of those, kept on disk for the next start
    // Runs that ended inside the wait without a text (speech-to-text failed,
    // no speech), whose recordings stay on disk for "Erneut transkribieren"
    // at the next start.
    int discardsKept = 0;
    // Of those, the runs whose recording could not be kept, with the reason
    // for each; they are lost.
    std::vector<PendingAudioStore::KeepFailure> lost;
    // A recording still being written when the wait ended: not known to be kept.
    int stillWriting = 0;
    // Of `lost` and `stillWriting`, the runs that ended inside the wait
    // without a text (not in `inFlight`).
    int discardsLost = 0;
    // Runs in flight with no recording of their own to keep: re-transcriptions
    // (their recording stays where it was) and taps too short to keep.
    int withoutRecording = 0;
    // A released chord whose recording had not reached the queue yet.
    bool releaseUnqueued = false;
    // A paste was still running when the wait ended (its text is in the history).
    bool pasteUnfinished = false;
    // The dictations with text that were not pasted because the chord's keys
    // were still down.
    int notPastedChordHeld = 0;

    int lostCount() const;
    // "kein Speicherplatz"; several reasons joined with ", ".
    QString lostReasons() const;
    // The English line of "lifecycle.quit.runsKept": every run in flight is
    // kept, lost or without a recording, every run that ended without a
    // text kept or lost.
    QString logLine(std::chrono::milliseconds bound) const;
    // The notice, German; empty when there is nothing to say.
    QString userText() const;
    // The same said at the next start ("beim letzten Beenden"), for what was
    // cut short or lost; empty when there is nothing to say.
    QString nextStartText() const;
    // Whether a dictation or its recording is gone for good.
    bool losesDictations() const { return lostCount() > 0; }
    // While the wait goes on: how many runs it waits for, how long at most
    // (`left`, rounded up to whole seconds), and what would happen to them if
    // it ended now. German.
    QString waitingText(std::chrono::milliseconds left) const;
    static QString title();
};

} // namespace wf
