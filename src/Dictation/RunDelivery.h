#pragma once

#include "Dictation/DictationLatencyTrace.h"
#include "Dictation/FinishedRun.h"

#include <QString>
#include <QUuid>
#include <functional>

namespace wf {

// How a finished run's text reaches the user: the injection guard, delivery
// into the target (a paste, this application's own field or the result
// sheet), the text of a re-transcription, and the shadow Layer-3 run of a
// dictation that skipped Layer 3 for its length. The finisher decides when
// and stores the entries; the delivery decides how. GUI thread.
class RunDelivery {
public:
    // What a delivery reports back to the finisher, on the GUI thread and
    // only while `deliver` runs.
    struct Progress {
        std::function<void()> injecting;                        // the text is about to be inserted
        std::function<void(DictationLatencyTrace::Phase)> mark; // a latency phase ends now
        // The delivery commits to inserting the text: the run's latency trace
        // moves into the returned callback, which the delivery calls on the
        // GUI thread with the instant the text arrived. Without this call the
        // trace stays with the finisher's caller.
        std::function<std::function<void(MonotonicInstant)>()> committed;
    };

    struct Guarded {
        QString text;              // empty: the guard removed everything
        QString removedCategories; // empty: nothing was removed
    };

    virtual ~RunDelivery() = default;

    virtual Guarded guard(const QString& text) = 0;
    // Brings `text` (guarded, without its trailing space) to the user.
    virtual void deliver(const QString& text, const FinishedRun& run, Progress progress) = 0;
    // Shows the text a re-transcription produced.
    virtual void presentRetranscribed(const QString& text) = 0;
    // The shadow Layer-3 run when the run's decision says Layer 3 was skipped
    // for length; its outcome lands in the entry later.
    virtual void scheduleShadowLayer3IfSkipped(const QString& injectDecision, const QUuid& runID,
                                               const QString& raw, const QString& processed) = 0;
};

} // namespace wf
