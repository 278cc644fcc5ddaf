#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

namespace wf {

// The format a capture delivers: 32-bit float samples, channels interleaved.
// A rate not above 0 or 0 channels means "no input device".
struct AudioFormat {
    double sampleRate = 0;
    std::uint32_t channels = 0;

    bool isUsable() const { return sampleRate > 0 && channels > 0; }
};

// One buffer from the capture thread; only valid during the callback.
struct AudioBufferView {
    const float* samples = nullptr; // frames × channels, interleaved
    std::size_t frames = 0;
    AudioFormat format;
};

// Why a capture could not start.
struct AudioEngineError {
    enum class Code {
        serverUnavailable, // no sound server could be reached
        streamFailed,      // the server refused the record stream
    };
    Code code = Code::streamFailed;
    QString detail; // the server's own reason, English

    // German text for the user.
    QString userText() const;
    // "AudioEngineError.streamFailed: <detail>"
    QString logText() const;
    // "serverUnavailable" / "streamFailed"
    static QString caseName(Code code);
};

// The recorder's only contact with the audio hardware. The recorder calls every
// operation from its engine queue, one at a time; the callbacks given to
// startCapture run on the sound server's thread and must only hand work on.
class AudioCaptureEngine {
public:
    using BufferCallback = std::function<void(const AudioBufferView&)>;
    using ChangeCallback = std::function<void()>;

    virtual ~AudioCaptureEngine() = default;

    // The engine captures and its input device still exists.
    virtual bool isCapturing() const = 0;

    // Stops anything running, selects the device (absent or empty: the system
    // default input; a device that is not there: the default, logged) and
    // returns its format, or an unusable format when there is no input.
    virtual AudioFormat inputFormat(const std::optional<QString>& deviceUID) = 0;

    // Starts delivering buffers of about 1,024 frames in `format`.
    // `onConfigurationChange` runs when the device goes away, the stream is
    // moved, or the default input changes while it is in use.
    virtual std::expected<void, AudioEngineError> startCapture(const AudioFormat& format,
                                                               BufferCallback onBuffer,
                                                               ChangeCallback onConfigurationChange) = 0;

    // Removes the callbacks and stops capturing; harmless when not capturing.
    virtual void stopCapture() = 0;
};

} // namespace wf
