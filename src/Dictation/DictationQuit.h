#pragma once

#include "Dictation/DictationQuitReport.h"
#include "Dictation/DictationRunsInFlight.h"

#include <chrono>
#include <functional>
#include <optional>

namespace wf {

// The quit's wait for the dictations in flight: releases a recording still
// running (the chord held at quit), runs the main thread's events until every
// run has been finished (history entry stored, paste done) or the bound has
// passed, and fills the report of what it leaves. A run that ends while the
// chord's keys are still down is held until they come up (a paste now would
// reach the target with their modifiers); when they stay down its text goes
// to the history only. A run that ends inside the wait without a text keeps
// its recording for the next start. Main thread.
class DictationQuit {
public:
    struct Parts {
        DictationRunsInFlight* runs = nullptr; // the pipeline's; outlives the quit
        // The state machine's: ends a recording still running as if released
        // (true when there was one); releases whose samples have not reached
        // the pipeline; whether a key of the chord is down.
        std::function<bool()> releaseRecording;
        std::function<bool()> releasesPending;
        std::function<bool()> chordKeysDown;
        // A paste is running or queued (its clipboard not yet put back).
        std::function<bool()> pasting;
        // The display went away: nothing can be pasted or shown, and only
        // posted events may be processed.
        std::function<bool()> displayLost;
        // Stops text delivery for good.
        std::function<void()> stopPasting;
        // Hears, while the wait goes on, what a quit that ended now would
        // leave and how long the wait has left (not without a display).
        std::function<void(const DictationQuitReport&, std::chrono::milliseconds left)> waiting;
    };

    struct Result {
        bool finished = true; // no run, release, write or paste left
        // What this quit leaves, once: none when a wait that started earlier
        // (a clean-up inside the clean-up) has reported already.
        std::optional<DictationQuitReport> report;
    };

    explicit DictationQuit(Parts parts);

    // Waits at most `bound` for the runs in flight, logs what is left and
    // answers with the report. Called again from inside its own wait (the
    // display lost under it), it waits only what is left of the first bound
    // and does not report a second time.
    Result finish(std::chrono::milliseconds bound);

private:
    struct Wait {
        std::chrono::steady_clock::time_point giveUp;
        bool reported = false;
    };

    bool busy(bool noDisplay) const;
    bool pasting(bool noDisplay) const;
    int releasesPending() const;
    // Runs events until nothing is left or the wait's bound has passed;
    // finishes the held outcomes once the chord's keys come up.
    void waitForRuns(bool noDisplay, bool waitForKeys);
    DictationQuitReport report(std::chrono::milliseconds bound, bool pasteUnfinished);

    Parts p_;
    std::optional<Wait> wait_;
};

} // namespace wf
