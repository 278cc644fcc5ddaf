#pragma once

#include "AudioStack/AudioRecording.h"
#include "AudioStack/SoundPlayback.h"
#include "Dictation/DictationStateMachine.h"
#include "Platform/AudioCaptureEngine.h"
#include "Platform/SoundPlayer.h"

#include <functional>
#include <memory>

namespace wf {

// The recorder's capture engine and the sound player; absent: the system's.
struct DictationFeedbackOptions {
    std::function<std::unique_ptr<AudioCaptureEngine>()> makeCaptureEngine;
    std::function<std::shared_ptr<SoundPlayer>()> makeSoundPlayer;
};

// The dictation's feedback in the composition root: the push-to-talk sounds
// and the recorder as the state machine's source of capture loss. Main thread.
namespace FeedbackAssembly {

// The theme sounds on `makePlayer`'s player (absent: libcanberra).
std::shared_ptr<SoundPlayback> makeSounds(const std::function<std::shared_ptr<SoundPlayer>()>& makePlayer);

// The recorder's capture loss for the state machine; absent when `recorder`
// is not the application's recorder.
std::shared_ptr<CaptureLossReporting> captureLoss(const std::shared_ptr<AudioRecording>& recorder);

} // namespace FeedbackAssembly
} // namespace wf
