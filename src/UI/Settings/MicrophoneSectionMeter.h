#pragma once

#include "AudioStack/AudioInputDevices.h"
#include "Platform/AudioCaptureEngine.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace wf {

class SerialQueue;

// The microphone section's live level: a capture engine of its own (never
// the recorder's) on the chosen input. The sound server's thread only adds
// each buffer's first-channel squares to a running sum; a few times a second
// the GUI thread turns the sum since its last look into one RMS and smooths
// towards it, so a buffer costs the GUI thread nothing. Engines
// are made, started, stopped and dropped on a worker in call order, so the
// GUI thread never waits for the sound server and two quick device changes
// leave one stream. GUI thread only.
class MicrophoneSectionMeter : public QObject {
    Q_OBJECT

public:
    using EngineFactory = std::function<std::unique_ptr<AudioCaptureEngine>()>;
    // The connected device with this UID, if any (asked on the worker).
    using DeviceLookup = std::function<std::optional<AudioInputDevice>(const QString& uid)>;

    // Defaults: the PulseAudio capture engine and the system's device list.
    explicit MicrophoneSectionMeter(EngineFactory engineFactory = {}, DeviceLookup deviceLookup = {},
                                    QObject* parent = nullptr);
    // Stops a running engine and waits for the worker.
    ~MicrophoneSectionMeter() override;

    // Smoothed RMS, a linear amplitude.
    float level() const { return level_; }
    // Between start() and stop(), unless the engine failed to start.
    bool isRunning() const { return running_; }

    // Meters the device (absent, empty or not connected: the default input).
    // A running meter is left alone.
    void start(const std::optional<QString>& deviceUID);
    // Stops and drops the engine; the level goes to 0.
    void stop();
    void restart(const std::optional<QString>& deviceUID);

    // RMS of the first channel; absent for a buffer without samples.
    static std::optional<float> firstChannelRMS(const AudioBufferView& buffer);
    // One smoothing step towards a new RMS.
    static float smoothed(float level, float rms) { return 0.3F * rms + 0.7F * level; }
    // How often the level is looked at: a few updates a second.
    static constexpr int updateMilliseconds = 125;

    // Squares of one stream's samples, summed on the sound server's thread
    // and taken on the GUI thread.
    struct Accumulator;

Q_SIGNALS:
    void levelChanged();
    void runningChanged();

private:
    void consume(float rms);
    void takeLevel();
    void startFailed(std::uint64_t run);
    void setRunning(bool running);

    EngineFactory engineFactory_;
    DeviceLookup deviceLookup_;
    float level_ = 0;
    bool running_ = false;
    std::uint64_t run_ = 0;
    // The running stream's; a stopped stream's buffers go to one nobody reads.
    std::shared_ptr<Accumulator> accumulator_;
    QTimer tick_;
    // Only touched on the worker.
    std::shared_ptr<std::unique_ptr<AudioCaptureEngine>> engine_;
    std::unique_ptr<SerialQueue> worker_;
};

} // namespace wf
