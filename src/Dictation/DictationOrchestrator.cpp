/*
 * Wires the recording side to the transcription pipeline by filling in callbacks that forward
 * events. install joins both directions: the state machine starts pipeline runs, the pipeline's
 * progress hooks call back into the machine, and the machine's device and setting inputs are
 * connected last. Hooks that hold their target weakly do nothing once it is gone. The recording
 * hooks are single slots: bindLiveStreaming overwrites them, so it has to run before
 * alsoOnRecordingStarted, which chains onto what is there.
 */
#include "Dictation/DictationOrchestrator.h"

#include "Foundation/MainThread.h"

#include <QCoreApplication>

namespace wf {

DictationOrchestrator::DictationOrchestrator(std::shared_ptr<DictationStateMachine> stateMachine,
                                             std::shared_ptr<DictationPipelineRunning> pipeline,
                                             TranscriptionEnginePtr transcriber)
    : stateMachine_(std::move(stateMachine))
    , pipeline_(std::move(pipeline))
    , transcriber_(std::move(transcriber)) {}

// The hooks capture local copies of the shared pointers, not this object, so they do not depend on
// the orchestrator's lifetime.
void DictationOrchestrator::install() {
    auto machine = stateMachine_;
    auto pipeline = pipeline_;
    auto transcriber = transcriber_;
    machine->onDictation = [pipeline](DictationRequest request) { pipeline->run(std::move(request)); };
    machine->onIdleReset = [transcriber]() -> std::expected<void, QString> {
        // No engine means nothing to reset, which counts as success.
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
    connectInputs(machine);
}

void DictationOrchestrator::connectInputs(const std::shared_ptr<DictationStateMachine>& machine) {
    const DictationStateMachine::Collaborators& c = machine->collaborators();
    std::weak_ptr<DictationStateMachine> weak = machine;
    // Each input is optional. The level goes straight to the overlay without passing through the
    // machine.
    if (c.recorder && c.overlay) {
        std::weak_ptr<RecordingOverlayDisplaying> overlay = c.overlay;
        c.recorder->setOnLevel([overlay](float level) {
            if (auto o = overlay.lock()) {
                o->push(level);
            }
        });
    }
    if (c.captureLoss) {
        c.captureLoss->setOnCaptureLost([weak] {
            if (auto m = weak.lock()) {
                m->handleCaptureLost();
            }
        });
    }
    if (c.hotkey) {
        // Held weakly because the callback is given to this same hotkey object, and a strong
        // reference could make it keep itself alive.
        std::weak_ptr<HotkeyEmitting> weakHotkey = c.hotkey;
        c.hotkey->setOnPress([weak, weakHotkey] {
            auto m = weak.lock();
            if (!m) {
                return;
            }
            const auto hotkey = weakHotkey.lock();
            // If the hotkey object is gone, the press is still handled, without a time.
            m->handleHotkeyPress(hotkey ? hotkey->lastPressAt() : std::nullopt);
        });
        c.hotkey->setOnRelease([weak, weakHotkey] {
            auto m = weak.lock();
            if (!m) {
                return;
            }
            const auto hotkey = weakHotkey.lock();
            m->handleHotkeyRelease(hotkey ? hotkey->lastReleaseAt() : std::nullopt);
        });
    }
    if (c.appSettings != nullptr) {
        c.appSettings->hotkeyModeChanged().connect([weak](HotkeyMode newMode) {
            if (auto m = weak.lock()) {
                m->handleHotkeyModeChange(newMode);
            }
        });
    }
}

void DictationOrchestrator::connectLivePreview(const std::shared_ptr<LiveStreamingSupervisor>& supervisor,
                                               const std::shared_ptr<AudioRecording>& recorder,
                                               LiveStreamingSettingsProviding* settings) {
    std::weak_ptr<LiveStreamingSupervisor> weak = supervisor;
    if (recorder) {
        recorder->setOnChunk([weak](const AudioSamples& chunk) {
            if (auto live = weak.lock()) {
                live->feed(chunk);
            }
        });
    }
    if (settings != nullptr) {
        settings->liveStreamingSwitchesChanged().connect([weak] {
            if (auto live = weak.lock()) {
                live->handleSettingsChange();
            }
        });
    }
    // Runs even when settings is null and uses supervisor unchecked, so a supervisor is required
    // while recorder and settings may be missing.
    supervisor->useSettings(settings);
}

void DictationOrchestrator::handleHotkeyState(const HotkeyPressState& state) {
    stateMachine_->handleHotkeyState(state);
}

void DictationOrchestrator::bindLiveStreaming(const std::shared_ptr<LiveStreamingSupervisor>& supervisor) {
    // Captured strongly, so the machine keeps the supervisor alive as long as it holds these
    // hooks.
    stateMachine_->onRecordingStarted = [supervisor] {
        // Without a QCoreApplication the thread check is skipped.
        Q_ASSERT(!QCoreApplication::instance() || MainThread::isCurrent());
        supervisor->beginSession();
    };
    stateMachine_->onRecordingStopped = [supervisor] {
        Q_ASSERT(!QCoreApplication::instance() || MainThread::isCurrent());
        supervisor->endSession();
    };
}

void DictationOrchestrator::alsoOnRecordingStarted(std::function<void()> observer) {
    // The old hook is moved into the new one before the slot is overwritten, so calls stack up:
    // adding B and then C to a hook A runs A, B, C. An empty old hook is skipped, but observer is
    // called unchecked and must hold a function.
    stateMachine_->onRecordingStarted = [before = std::move(stateMachine_->onRecordingStarted),
                                         observer = std::move(observer)] {
        if (before) {
            before();
        }
        observer();
    };
}

} // namespace wf
