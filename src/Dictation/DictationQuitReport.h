#pragma once

#include "Dictation/PendingAudioStore.h"

#include <QString>
#include <chrono>
#include <vector>

namespace wf {

// What a quit that could not wait for the dictations in flight left behind,
// and how it is said: the log line and the German lines of the notice.
struct DictationQuitReport {
    int inFlight = 0; // runs not finished when the wait ended
    int kept = 0;     // of those, kept on disk for the next start
    // Of those, the runs whose recording could not be kept, with the reason
    // for each; they are lost.
    std::vector<PendingAudioStore::KeepFailure> lost;
    // A recording still being written when the wait ended: not known to be kept.
    int stillWriting = 0;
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
    // The English line of "lifecycle.quit.runsKept".
    QString logLine(std::chrono::milliseconds bound) const;
    // The notice, German; empty when there is nothing to say.
    QString userText() const;
    static QString title();
};

} // namespace wf
