#pragma once

#include "Dictation/DictationOutcome.h"
#include "Dictation/RecordingOverlayDisplaying.h"

#include <functional>

namespace wf {

// The main-thread end of a run: from its outcome, in a fixed order, the audio
// kept for a discard, the lexicon snapshot, the transcript log, the empty and
// phantom checks, the injection guard, the history entry, the engine's
// success, delivery, the end of a re-transcription and the shadow Layer-3 run.
// Main thread only.
class DictationRunFinishing {
public:
    // Where the finishing of a run reports what the user sees happen: the
    // caller's own observers, called only while `finish` runs.
    struct Progress {
        std::function<void(const PillWaitMode&)> stage; // the text is about to be inserted
        std::function<void()> audioRetained;            // a discarded recording was kept
    };

    virtual ~DictationRunFinishing() = default;

    // Finishes the run; the outcome's latency trace moves on to the paste
    // when the text is delivered, else it stays in `outcome`.
    virtual void finish(DictationOutcome& outcome, const Progress& progress) = 0;
};

} // namespace wf
