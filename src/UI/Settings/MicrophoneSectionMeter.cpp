/*
 * Feeds a level display from a capture engine without letting the GUI thread touch the engine.
 * start() queues a job that builds the engine and gives its callback a shared accumulator; the
 * callback adds squares there, and the timer drains them through takeLevel() into consume().
 * stop() queues the teardown behind any pending start, so the engine slot is used by one job at a
 * time. The run number ties a late failure report to the start that caused it.
 */
#include "UI/Settings/MicrophoneSectionMeter.h"

#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"
#include "Platform/SystemAudioCaptureEngine.h"

#include <QCoreApplication>
#include <QPointer>
#include <cmath>
#include <mutex>

namespace wf {

// Both fields change together under the mutex, so their quotient is a mean over whole buffers.
struct MicrophoneSectionMeter::Accumulator {
    std::mutex mutex;
    double squares = 0;
    std::uint64_t frames = 0;

    void add(double sum, std::uint64_t count) {
        const std::lock_guard lock(mutex);
        squares += sum;
        frames += count;
    }
    // The RMS since the last take; absent when no samples came.
    std::optional<float> take() {
        const std::lock_guard lock(mutex);
        // Avoids dividing by zero.
        if (frames == 0) {
            return std::nullopt;
        }
        // Samples 0.5 and -0.5 give squares 0.5 over 2 frames, a mean of 0.25 and an RMS of 0.5.
        const double mean = squares / static_cast<double>(frames);
        squares = 0;
        frames = 0;
        return static_cast<float>(std::sqrt(mean));
    }
};

namespace {

// The first channel's sum of squares and its frame count; none for a buffer
// without samples.
std::optional<std::pair<double, std::uint64_t>> firstChannelSquares(const AudioBufferView& buffer) {
    if (buffer.samples == nullptr || buffer.frames == 0 || buffer.format.channels == 0) {
        return std::nullopt;
    }
    double sum = 0;
    for (std::size_t frame = 0; frame < buffer.frames; ++frame) {
        // Samples are interleaved, so the index steps over the other channels: in stereo, frame 3
        // is read at index 6.
        const double sample = buffer.samples[frame * buffer.format.channels];
        sum += sample * sample;
    }
    return std::pair{sum, static_cast<std::uint64_t>(buffer.frames)};
}

} // namespace

MicrophoneSectionMeter::MicrophoneSectionMeter(EngineFactory engineFactory, DeviceLookup deviceLookup,
                                               QObject* parent)
    : QObject(parent)
    , engineFactory_(std::move(engineFactory))
    , deviceLookup_(std::move(deviceLookup))
    , engine_(std::make_shared<std::unique_ptr<AudioCaptureEngine>>())
    , worker_(std::make_unique<SerialQueue>("de.talvik.wortfunk.settings.vumeter")) {
    // Calling an empty std::function throws, so the defaults are filled in before a job can copy
    // them.
    if (!engineFactory_) {
        engineFactory_ = [] { return std::make_unique<SystemAudioCaptureEngine>(); };
    }
    if (!deviceLookup_) {
        deviceLookup_ = [](const QString& uid) { return AudioInputDevices::device(uid); };
    }
    tick_.setInterval(updateMilliseconds);
    connect(&tick_, &QTimer::timeout, this, &MicrophoneSectionMeter::takeLevel);
}

MicrophoneSectionMeter::~MicrophoneSectionMeter() {
    // Its observers may be half gone already: the last stop tells nobody.
    blockSignals(true);
    // Must run before the worker is reset, because stop() queues its teardown there.
    stop();
    worker_.reset(); // runs the stop and joins
}

void MicrophoneSectionMeter::start(const std::optional<QString>& deviceUID) {
    if (running_) {
        return;
    }
    setRunning(true);
    // The job carries this number back if it fails. A restart of run 1 makes stop() count to 2 and
    // start() to 3, so a late failure of run 1 no longer matches.
    const std::uint64_t run = ++run_;
    accumulator_ = std::make_shared<Accumulator>();
    tick_.start();
    // The guard dies with the meter: buffers and answers that arrive after it
    // reach nobody.
    QPointer<MicrophoneSectionMeter> guard(this);
    // Captures copies and shared pointers instead of this, so the job reads no member of the meter
    // while the GUI thread changes it.
    worker_->async([engine = engine_, factory = engineFactory_, lookup = deviceLookup_, deviceUID, guard, run,
                    sums = accumulator_] {
        std::optional<QString> device;
        if (deviceUID && !deviceUID->isEmpty() && lookup(*deviceUID)) {
            device = deviceUID;
        }
        // Stays local until the capture has started, so the shared slot never receives an engine
        // that failed.
        std::unique_ptr<AudioCaptureEngine> fresh = factory();
        const AudioFormat format = fresh->inputFormat(device);
        // Preset to a failure, so an unusable format takes the same path as a failed
        // startCapture().
        std::expected<void, AudioEngineError> started = std::unexpected(
            AudioEngineError{AudioEngineError::Code::streamFailed, QStringLiteral("no input device")});
        if (format.isUsable()) {
            started = fresh->startCapture(
                format,
                [sums](const AudioBufferView& buffer) {
                    // The sound server's thread: one pass and a short lock.
                    if (const auto squares = firstChannelSquares(buffer)) {
                        sums->add(squares->first, squares->second);
                    }
                },
                [] {});
        }
        if (started) {
            *engine = std::move(fresh);
            return;
        }
        AppLog::emit(AppLog::Category::audio, AppLog::Level::error,
                     QStringLiteral("VU-meter start failed: %1").arg(started.error().logText()));
        fresh->stopCapture();
        // Goes through the application object because the meter may be gone by then. The guard is
        // tested on the GUI thread, where the meter is also destroyed, so it cannot vanish between
        // test and call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, run] {
                if (guard) {
                    guard->startFailed(run);
                }
            },
            Qt::QueuedConnection);
    });
}

void MicrophoneSectionMeter::stop() {
    worker_->async([engine = engine_] {
        // The slot is empty when no start came before or when it failed.
        if (*engine) {
            (*engine)->stopCapture();
            engine->reset();
        }
    });
    // Outdates a failure report still on its way from the run being stopped.
    ++run_;
    accumulator_.reset();
    tick_.stop();
    setRunning(false);
    if (level_ != 0) {
        level_ = 0;
        Q_EMIT levelChanged();
    }
}

void MicrophoneSectionMeter::restart(const std::optional<QString>& deviceUID) {
    // Needed first, as start() returns at once on a running meter.
    stop();
    start(deviceUID);
}

std::optional<float> MicrophoneSectionMeter::firstChannelRMS(const AudioBufferView& buffer) {
    const auto squares = firstChannelSquares(buffer);
    if (!squares) {
        return std::nullopt;
    }
    return static_cast<float>(std::sqrt(squares->first / static_cast<double>(squares->second)));
}

void MicrophoneSectionMeter::takeLevel() {
    if (accumulator_ == nullptr) {
        return;
    }
    // Without new samples the level holds its value instead of falling.
    if (const std::optional<float> rms = accumulator_->take()) {
        consume(*rms);
    }
}

void MicrophoneSectionMeter::consume(float rms) {
    // From level 0.2, an RMS of 0.5 gives 0.15 + 0.14 = 0.29; equal results send no signal.
    const float next = smoothed(level_, rms);
    if (next != level_) {
        level_ = next;
        Q_EMIT levelChanged();
    }
}

void MicrophoneSectionMeter::startFailed(std::uint64_t run) {
    // Only the current run may clear the running state; an older failure must not mark a newer
    // stream as stopped.
    if (run == run_) {
        setRunning(false);
    }
}

void MicrophoneSectionMeter::setRunning(bool running) {
    if (running_ != running) {
        running_ = running;
        Q_EMIT runningChanged();
    }
}

} // namespace wf
