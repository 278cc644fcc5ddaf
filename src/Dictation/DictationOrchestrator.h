#pragma once

#include "Dictation/DictationPipelineRunning.h"
#include "Dictation/DictationStateMachine.h"
#include "Dictation/LiveStreamingSupervisor.h"
#include "Transcription/TranscriptionEngine.h"

#include <memory>

namespace wf {

// Connects the state machine, the result pipeline, the speech engine and the
// live preview: a released recording becomes a pipeline run, the pipeline's
// progress shows in the pill, an idle engine is reset. Main thread; lives for
// the whole process.
class DictationOrchestrator {
public:
    DictationOrchestrator(std::shared_ptr<DictationStateMachine> stateMachine,
                          std::shared_ptr<DictationPipelineRunning> pipeline, TranscriptionEnginePtr transcriber);

    // Sets the hooks, then installs the state machine. Once.
    void install();
    void handleHotkeyState(const HotkeyPressState& state);
    void bindLiveStreaming(const std::shared_ptr<LiveStreamingSupervisor>& supervisor);

private:
    std::shared_ptr<DictationStateMachine> stateMachine_;
    std::shared_ptr<DictationPipelineRunning> pipeline_;
    TranscriptionEnginePtr transcriber_;
};

} // namespace wf
