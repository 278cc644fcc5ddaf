#pragma once

#include "Dictation/DictationRequest.h"
#include "Dictation/RecordingOverlayDisplaying.h"

#include <functional>

namespace wf {

// The pipeline as the orchestrator connects it. The callbacks are set by the
// orchestrator and called on the main thread.
class DictationPipelineRunning {
public:
    virtual ~DictationPipelineRunning() = default;

    std::function<void()> onPipelineComplete;               // the run queue became empty
    std::function<void()> onTranscribeReady;                // the engine answered for a run
    std::function<void(const PillWaitMode&)> onStageChange; // a run reached a waiting stage
    std::function<void()> onAudioRetained;                  // a discarded recording was kept

    // Queues the request; returns at once. Main thread.
    virtual void run(DictationRequest request) = 0;
};

} // namespace wf
