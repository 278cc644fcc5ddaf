#include "Dictation/DictationOrchestrator.h"

#include "Foundation/MainThread.h"

#include <QCoreApplication>

namespace wf {

DictationOrchestrator::DictationOrchestrator(std::shared_ptr<DictationStateMachine> stateMachine,
                                             std::shared_ptr<DictationPipelineRunning> pipeline,
                                             TranscriptionEnginePtr transcriber)
    : stateMachine_(std::move(stateMachine)), pipeline_(std::move(pipeline)), transcriber_(std::move(transcriber)) {}

void DictationOrchestrator::install() {
    auto machine = stateMachine_;
    auto pipeline = pipeline_;
    auto transcriber = transcriber_;
    machine->onDictation = [pipeline](DictationRequest request) { pipeline->run(std::move(request)); };
    machine->onIdleReset = [transcriber]() -> std::expected<void, QString> {
        if (!transcriber) {
            return {};
        }
        if (auto result = transcriber->reset(); !result) {
            return std::unexpected(result.error().description());
        }
        return {};
    };
    // The machine holds the pipeline; the pipeline's hooks hold the machine
    // weakly, so the two never keep each other alive.
    std::weak_ptr<DictationStateMachine> weakMachine = machine;
    pipeline->onPipelineComplete = [weakMachine] {
        if (auto m = weakMachine.lock()) {
            m->onPipelineCompleted();
        }
    };
    pipeline->onTranscribeReady = [weakMachine] {
        if (auto m = weakMachine.lock()) {
            m->markTranscribeReady();
        }
    };
    pipeline->onStageChange = [weakMachine](const PillWaitMode& mode) {
        if (auto m = weakMachine.lock()) {
            m->updatePillStage(mode);
        }
    };
    pipeline->onAudioRetained = [weakMachine] {
        if (auto m = weakMachine.lock()) {
            m->noteDiscardedAudio();
        }
    };
    machine->install();
}

void DictationOrchestrator::handleHotkeyState(const HotkeyPressState& state) { stateMachine_->handleHotkeyState(state); }

void DictationOrchestrator::bindLiveStreaming(const std::shared_ptr<LiveStreamingSupervisor>& supervisor) {
    stateMachine_->onRecordingStarted = [supervisor] {
        Q_ASSERT(!QCoreApplication::instance() || MainThread::isCurrent());
        supervisor->beginSession();
    };
    stateMachine_->onRecordingStopped = [supervisor] {
        Q_ASSERT(!QCoreApplication::instance() || MainThread::isCurrent());
        supervisor->endSession();
    };
}

} // namespace wf
