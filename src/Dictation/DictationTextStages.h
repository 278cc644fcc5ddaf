#pragma once

#include "Dictation/DictationLatencyTrace.h"
#include "Dictation/DictationRunContext.h"
#include "Dictation/EntryForensics.h"
#include "Dictation/RecordingOverlayDisplaying.h"
#include "Lexicon/LexiconHits.h"
#include "Transcription/TranscriptionEngine.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace wf {

// Reports a waiting stage to the pill; posts it and returns at once.
using StageReporter = std::function<void(const PillWaitMode&)>;

// What the text layers made of one transcript.
struct TextStagesOutcome {
    QString injectedText; // the final text to deliver
    QString layer2Text;   // the Layer-2 output
    std::optional<std::int64_t> postprocMs;
    std::optional<std::int64_t> llmMs;
    // Backend, stages (Layer-2 ids plus markers), prompt, output, diff ratio,
    // decision, the combined fallback reason and the adaptive metadata.
    EntryForensics forensics;
    std::optional<LexiconForensicSnapshot> lexiconSnapshot;
    std::optional<LexiconHits> lexiconHits;
};

// Layer 2, Layer 3 with their guards and the final text of a run. Runs on
// the pipeline's worker on the run's captured context and never waits for the
// main thread; marks its phases on `latency`.
class DictationTextStages {
public:
    virtual ~DictationTextStages() = default;
    virtual TextStagesOutcome run(const TranscriptionResult& result, const DictationRunContext& context,
                                  bool isRetranscription, const StageReporter& reportStage,
                                  std::optional<DictationLatencyTrace>& latency) = 0;
};

} // namespace wf
