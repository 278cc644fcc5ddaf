#pragma once

#include "Dictation/DictationLatencyTrace.h"
#include "Dictation/FinishedRun.h"
#include "Dictation/STTDeadlinePolicy.h"

#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

// How one run ended on the worker: the one value it hands to the GUI thread,
// where the finishing steps store and deliver it. Built on the worker, then
// moved; never shared.
struct DictationOutcome {
    enum class Kind {
        ignored,     // a bare key tap: no entry, no banner
        discarded,   // a gate stopped it: `discard` says which; stored as an empty entry
        failed,      // speech-to-text failed: `error`; stored as an "stt-failed" discard
        transcribed, // text with its forensics in `finished`
    };

    Kind kind = Kind::ignored;
    QUuid runID;
    bool isRetranscription = false;
    FinishedRun finished;
    std::optional<RunDiscard> discard;
    std::optional<STTStageError> error;
    // The audio: kept for a discard that retains it, read by the phantom check.
    std::vector<float> samples;
    std::int64_t heldMs = 0;
    bool hasActiveAudio = false;
    bool wasSTTFallback = false;
    // The latency trace and its companions, owned by the finisher from here
    // until the paste.
    std::optional<DictationLatencyTrace> trace;
    std::optional<LatencyColdReason> coldReason;
    std::shared_ptr<MainThreadLagProbe> lagProbe;
};

} // namespace wf
