#pragma once

#include "Platform/AudioCaptureEngine.h"

#include <memory>

namespace wf {

class PulseConnection;

// The capture engine on the PulseAudio client library (PipeWire serves the
// same protocol). The device UID is the source name. A record stream of
// float32 samples in the source's own rate and channels, ~1,024 frames per
// fragment with adjusted latency; a chosen source is pinned (the server may
// not move it), the default input follows the server. Operations are called
// from the recorder's engine queue; callbacks arrive on the loop thread
// "wf.audio.pulse".
class SystemAudioCaptureEngine final : public AudioCaptureEngine {
public:
    SystemAudioCaptureEngine();
    ~SystemAudioCaptureEngine() override;

    bool isCapturing() const override;
    AudioFormat inputFormat(const std::optional<QString>& deviceUID) override;
    std::expected<void, AudioEngineError> startCapture(const AudioFormat& format, BufferCallback onBuffer,
                                                       ChangeCallback onConfigurationChange) override;
    void stopCapture() override;

    static constexpr std::uint32_t framesPerBuffer = 1024;

    struct State; // shared with the loop thread's callbacks

private:
    std::expected<void, AudioEngineError> ensureConnected();

    std::unique_ptr<PulseConnection> connection_;
    std::shared_ptr<State> state_;
};

} // namespace wf
