#pragma once

#include "Dictation/DictationLatencyTrace.h"
#include "Dictation/FinishedRun.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

// The main-thread steps that end a run: the transcript log, the empty and
// phantom checks, the injection guard, the history entry, delivery, the end of
// a re-transcription and the shadow Layer-3 run. The pipeline calls them in
// its fixed order. Main thread only.
class DictationRunFinishing {
public:
    virtual ~DictationRunFinishing() = default;

    virtual void upsertLexiconSnapshot(const std::optional<LexiconForensicSnapshot>& snapshot) = 0;
    virtual void logTranscript(const FinishedRun& run) = 0;
    // True when it finished the run (stored the entry, showed its banner).
    virtual bool finishIfEmpty(const FinishedRun& run, const std::optional<RunDiscard>& discard) = 0;
    virtual bool finishIfPhantom(const FinishedRun& run, const std::vector<float>& samples,
                                 bool hasActiveAudio) = 0;
    // The text to deliver, or none when the run was stopped here.
    virtual std::optional<QString> sanitizeForInject(const FinishedRun& run) = 0;
    // Builds the run's history entry from its own forensics and appends it.
    virtual void appendHistoryEntry(const FinishedRun& run) = 0;
    virtual void finishRetranscription(const FinishedRun& run, bool wasSTTFallback) = 0;
    // The speech engine delivered a text on its own (no fallback): the banner
    // clears and the engine's status records the success.
    virtual void noteEngineSuccess() = 0;
    // Pastes or shows the text; records the latency after the paste.
    virtual void deliver(const QString& text, const FinishedRun& run,
                         std::optional<DictationLatencyTrace>& latency,
                         std::optional<LatencyColdReason> coldReason,
                         const std::shared_ptr<MainThreadLagProbe>& lagProbe) = 0;
    virtual void scheduleShadowLayer3IfSkipped(const QString& injectDecision, const QUuid& runID,
                                               const QString& raw, const QString& processed) = 0;
};

} // namespace wf
