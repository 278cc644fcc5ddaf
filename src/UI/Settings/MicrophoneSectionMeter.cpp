#include "UI/Settings/MicrophoneSectionMeter.h"

#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"
#include "Platform/SystemAudioCaptureEngine.h"

#include <QCoreApplication>
#include <QPointer>
#include <cmath>

namespace wf {

MicrophoneSectionMeter::MicrophoneSectionMeter(EngineFactory engineFactory, DeviceLookup deviceLookup,
                                               QObject* parent)
    : QObject(parent)
    , engineFactory_(std::move(engineFactory))
    , deviceLookup_(std::move(deviceLookup))
    , engine_(std::make_shared<std::unique_ptr<AudioCaptureEngine>>())
    , worker_(std::make_unique<SerialQueue>("de.talvik.wortfunk.settings.vumeter")) {
    if (!engineFactory_) {
        engineFactory_ = [] { return std::make_unique<SystemAudioCaptureEngine>(); };
    }
    if (!deviceLookup_) {
        deviceLookup_ = [](const QString& uid) { return AudioInputDevices::device(uid); };
    }
}

MicrophoneSectionMeter::~MicrophoneSectionMeter() {
    // Its observers may be half gone already: the last stop tells nobody.
    blockSignals(true);
    stop();
    worker_.reset(); // runs the stop and joins
}

void MicrophoneSectionMeter::start(const std::optional<QString>& deviceUID) {
    if (running_) {
        return;
    }
    setRunning(true);
    const std::uint64_t run = ++run_;
    // The guard dies with the meter: buffers and answers that arrive after it
    // reach nobody.
    QPointer<MicrophoneSectionMeter> guard(this);
    worker_->async(
        [engine = engine_, factory = engineFactory_, lookup = deviceLookup_, deviceUID, guard, run] {
            std::optional<QString> device;
            if (deviceUID && !deviceUID->isEmpty() && lookup(*deviceUID)) {
                device = deviceUID;
            }
            std::unique_ptr<AudioCaptureEngine> fresh = factory();
            const AudioFormat format = fresh->inputFormat(device);
            std::expected<void, AudioEngineError> started = std::unexpected(
                AudioEngineError{AudioEngineError::Code::streamFailed, QStringLiteral("no input device")});
            if (format.isUsable()) {
                started = fresh->startCapture(
                    format,
                    [guard, run](const AudioBufferView& buffer) {
                        // The sound server's thread: one pass, one hand-off.
                        const std::optional<float> rms = firstChannelRMS(buffer);
                        if (!rms) {
                            return;
                        }
                        QMetaObject::invokeMethod(
                            QCoreApplication::instance(),
                            [guard, run, value = *rms] {
                                if (guard) {
                                    guard->consume(run, value);
                                }
                            },
                            Qt::QueuedConnection);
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
        if (*engine) {
            (*engine)->stopCapture();
            engine->reset();
        }
    });
    ++run_;
    setRunning(false);
    if (level_ != 0) {
        level_ = 0;
        Q_EMIT levelChanged();
    }
}

void MicrophoneSectionMeter::restart(const std::optional<QString>& deviceUID) {
    stop();
    start(deviceUID);
}

std::optional<float> MicrophoneSectionMeter::firstChannelRMS(const AudioBufferView& buffer) {
    if (buffer.samples == nullptr || buffer.frames == 0 || buffer.format.channels == 0) {
        return std::nullopt;
    }
    float sum = 0;
    for (std::size_t frame = 0; frame < buffer.frames; ++frame) {
        const float sample = buffer.samples[frame * buffer.format.channels];
        sum += sample * sample;
    }
    return std::sqrt(sum / static_cast<float>(buffer.frames));
}

void MicrophoneSectionMeter::consume(std::uint64_t run, float rms) {
    // Buffers still queued from a stopped stream change nothing.
    if (run != run_) {
        return;
    }
    const float next = smoothed(level_, rms);
    if (next != level_) {
        level_ = next;
        Q_EMIT levelChanged();
    }
}

void MicrophoneSectionMeter::startFailed(std::uint64_t run) {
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
