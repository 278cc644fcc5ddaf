#pragma once

#include "Dictation/DictationPipelineRunning.h"
#include "Dictation/DictationStateMachine.h"
#include "Dictation/LiveStreamingSupervisor.h"
#include "Transcription/TranscriptionEngine.h"

#include <functional>
#include <memory>

namespace wf {

// Connects the state machine, the result pipeline, the speech engine and the
// live preview: a released recording becomes a pipeline run, the pipeline's
// progress shows in the pill, an idle engine is reset. Main thread; lives for
// the whole process.
class DictationOrchestrator {
public:
    DictationOrchestrator(std::shared_ptr<DictationStateMachine> stateMachine,
                          std::shared_ptr<DictationPipelineRunning> pipeline,
                          TranscriptionEnginePtr transcriber);

    // Sets the hooks, then connects the state machine's inputs. Once.
    void install();
    void handleHotkeyState(const HotkeyPressState& state);
    void bindLiveStreaming(const std::shared_ptr<LiveStreamingSupervisor>& supervisor);
    // Also runs `observer` whenever a recording starts (after what runs
    // then already; GUI thread). It must return at once.
    void alsoOnRecordingStarted(std::function<void()> observer);

    // The state machine's inputs: the hotkey's presses and releases, the
    // recorder's level for the pill, a lost capture device and a changed
    // hotkey mode reach the machine. The machine subscribes to nothing
    // itself. Once per machine.
    static void connectInputs(const std::shared_ptr<DictationStateMachine>& machine);
    // The live preview's inputs: the recorder's chunks and the live-streaming
    // settings (which outlive the supervisor). Once per supervisor.
    static void connectLivePreview(const std::shared_ptr<LiveStreamingSupervisor>& supervisor,
                                   const std::shared_ptr<AudioRecording>& recorder,
                                   LiveStreamingSettingsProviding* settings);

private:
    std::shared_ptr<DictationStateMachine> stateMachine_;
    std::shared_ptr<DictationPipelineRunning> pipeline_;
    TranscriptionEnginePtr transcriber_;
};

} // namespace wf
