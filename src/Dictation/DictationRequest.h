#pragma once

#include "Dictation/DictationLatencyTrace.h"
#include "Dictation/DictationRunContext.h"
#include "Dictation/TargetApp.h"
#include "Platform/FreeCpus.h"

#include <QUuid>
#include <cstdint>
#include <optional>
#include <vector>

namespace wf {

// One unit of work for the result pipeline.
struct DictationRequest {
    std::vector<float> samples;                   // 16 kHz mono, after the tail drain
    std::int64_t heldMs = 0;                      // press handled → release handled, wall clock
    std::optional<TargetApp> capturedTarget;      // frontmost at the press
    std::optional<QUuid> retranscribeEntryID;     // only for a re-transcription
    std::optional<DictationLatencyTrace> latency; // begun at the release
    std::optional<DictationRunContext> context;   // captured at the release; none: at enqueue
    // The look at the CPUs begun at the release, which the engines finish for
    // their thread counts (FreeCpus::Scope); none: they look on their own.
    std::optional<FreeCpus::Sample> cpuLook;
    int captureRestarts = 0; // restarts of the capture (device changes) while held
    // A re-transcription of a recording kept on disk: the worker reads the
    // samples from its file.
    bool readKeptAudio = false;
};

} // namespace wf
