/*
 * Runs one recording at a time through a capture engine and delivers its 16 kHz mono samples when
 * stopped. Public calls post to the engine queue, which alone changes the current recording and
 * the engine. The capture thread enters through process, which converts buffers and appends them
 * under the recording's lock, then posts chunks and levels to their own queues. A stop waits for
 * the audio tail before finish delivers. Timers and capture callbacks hold weak pointers and check
 * that their recording is still current, so late ones do nothing.
 */
#include "AudioStack/AudioRecorder.h"

#include "Logging/AppLog.h"
#include "Platform/SystemAudioCaptureEngine.h"

#include <cmath>
#include <fmt/format.h>

namespace wf {

namespace {

using Level = AppLog::Level;
constexpr auto audio = AppLog::Category::audio;
constexpr double sampleRate = 16000.0;
// 16000 samples per second over 1000; turns a drain time into a sample count, such as 300 ms into
// 4800.
constexpr std::int64_t samplesPerMs = 16;

QString decimal(std::int64_t value) {
    return QString::number(value);
}

// A double in its shortest round-trip form, always with a fraction ("48000.0").
QString doubleText(double value) {
    // Whole numbers are printed with one decimal, so 44100 becomes "44100.0"; the magnitude limit
    // keeps huge values out of that long form.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        return QString::fromStdString(fmt::format("{:.1f}", value));
    }
    return QString::fromStdString(fmt::format("{}", value));
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

std::int64_t elapsedMs(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

float rootMeanSquare(const float* samples, std::size_t count) {
    // Without this an empty run would divide 0 by 0 and give NaN.
    if (count == 0) {
        return 0;
    }
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += samples[i] * samples[i];
    }
    return std::sqrt(sum / static_cast<float>(count));
}

} // namespace

// What a pending stop needs to end its recording. Its presence on a recording also means
// "stopping": further stops, release marks and capture checks are then turned away.
struct StopRequest {
    std::int64_t countAtRelease = 0;
    // The sample count at which the tail is complete.
    std::int64_t tailEnd = 0;
    // Set only when the stop trims to a release mark; when absent, all samples are delivered.
    std::optional<std::int64_t> sampleLimit;
    std::function<void(RecordedAudio)> deliver;
};

// The state of one capture, kept across engine restarts. The first group of fields has no lock
// because only the engine queue touches it; the rest is shared with the capture thread and needs
// `lock`.
struct AudioRecorder::Recording {
    Recording(std::optional<QString> uid, bool claimed, std::chrono::steady_clock::time_point now)
        : deviceUID(std::move(uid))
        , isClaimed(claimed)
        , lastBufferAt(now) {}

    // Engine queue only:
    std::optional<QString> deviceUID;
    // False for an early capture until start takes it over; unclaimed recordings can be cancelled
    // or time out.
    bool isClaimed;
    int restarts = 0;
    std::optional<StopRequest> stopRequest;
    bool isCaptureLost = false;

    std::mutex lock; // guards the rest
    // Also the sign that the recording is open: takeAll clears it, and process drops audio whose
    // converter is no longer this one.
    std::shared_ptr<AudioConverter> converter;
    // The whole recording so far, while pendingChunk holds only what has not yet gone to the chunk
    // callback.
    AudioSamples samples;
    AudioSamples pendingChunk;
    std::chrono::steady_clock::time_point lastBufferAt;
    std::optional<std::chrono::steady_clock::time_point> lastLevelEmit;
    std::optional<std::int64_t> releaseMark;
    // Set while a stop waits for its tail's audio: the count that completes it.
    std::optional<std::int64_t> awaitedTailEnd;

    void markRelease() {
        std::lock_guard guard(lock);
        // The first mark wins, so a repeated release cannot move the cut point.
        if (!releaseMark) {
            releaseMark = static_cast<std::int64_t>(samples.size());
        }
    }
    std::optional<std::int64_t> releaseSampleCount() {
        std::lock_guard guard(lock);
        return releaseMark;
    }
    std::int64_t sampleCount() {
        std::lock_guard guard(lock);
        return static_cast<std::int64_t>(samples.size());
    }
    // True when the samples already reach `end`; else the capture thread
    // reports the buffer that does (takeArrivedTail).
    bool awaitTail(std::int64_t end) {
        // Comparing and storing under one lock leaves no gap in which the completing buffer could
        // arrive unnoticed.
        std::lock_guard guard(lock);
        if (static_cast<std::int64_t>(samples.size()) >= end) {
            return true;
        }
        awaitedTailEnd = end;
        return false;
    }
    // Caller holds `lock`. True once, for the append that completed an awaited tail.
    bool takeArrivedTail() {
        if (!awaitedTailEnd || static_cast<std::int64_t>(samples.size()) < *awaitedTailEnd) {
            return false;
        }
        // Cleared so that later buffers do not report the same tail again.
        awaitedTailEnd.reset();
        return true;
    }
    // Used again on a restart, as the new engine may run at another rate. Audio still being
    // converted by the old converter is then refused by process.
    void attach(std::shared_ptr<AudioConverter> newConverter) {
        std::lock_guard guard(lock);
        converter = std::move(newConverter);
    }
    std::shared_ptr<AudioConverter> conversion() {
        std::lock_guard guard(lock);
        return converter;
    }
    void noteBuffer(std::chrono::steady_clock::time_point now) {
        std::lock_guard guard(lock);
        lastBufferAt = now;
    }
    std::chrono::steady_clock::duration sinceLastBuffer(std::chrono::steady_clock::time_point now) {
        std::lock_guard guard(lock);
        return now - lastBufferAt;
    }
    // Empties and closes the recording in one step; after it, process appends nothing more.
    std::pair<AudioSamples, AudioSamples> takeAll() {
        std::lock_guard guard(lock);
        std::pair<AudioSamples, AudioSamples> taken{std::move(samples), std::move(pendingChunk)};
        // A moved-from container is valid but its content is unspecified, so both are emptied
        // explicitly.
        samples.clear();
        pendingChunk.clear();
        converter.reset();
        return taken;
    }

    // Caller holds `lock`. The chunk that is due, if any.
    std::optional<AudioSamples> append(const AudioSamples& run, bool collectChunk) {
        // The full recording grows whether or not anyone listens for chunks.
        samples.insert(samples.end(), run.begin(), run.end());
        if (!collectChunk) {
            return std::nullopt;
        }
        pendingChunk.insert(pendingChunk.end(), run.begin(), run.end());
        if (pendingChunk.size() < AudioRecorder::chunkThreshold) {
            return std::nullopt;
        }
        // Takes everything pending, so a chunk has at least chunkThreshold samples and may have
        // more.
        AudioSamples chunk(pendingChunk.begin(), pendingChunk.end());
        pendingChunk.clear();
        return chunk;
    }
    // Caller holds `lock`.
    bool shouldEmitLevel(std::chrono::steady_clock::duration minInterval,
                         std::chrono::steady_clock::time_point now) {
        // The first call is due at once; later ones only after minInterval has passed since the
        // last level that was due.
        if (!lastLevelEmit || now - *lastLevelEmit >= minInterval) {
            lastLevelEmit = now;
            return true;
        }
        return false;
    }
};

// Fills each unset Config entry with the real engine, queue or clock, so a caller can replace just
// the ones it needs. The recorder must be owned by a shared_ptr, because its methods call
// shared_from_this.
std::shared_ptr<AudioRecorder> AudioRecorder::create(Config config) {
    if (!config.makeEngine) {
        config.makeEngine = [] { return std::make_unique<SystemAudioCaptureEngine>(); };
    }
    if (!config.engineQueue) {
        config.engineQueue = std::make_shared<SerialTimedQueue>("de.morand.wortfunk.audio.engine");
    }
    if (!config.chunkQueue) {
        auto queue = std::make_shared<SerialQueue>("de.morand.wortfunk.audio.chunk");
        // The lambda owns the queue, which therefore lives as long as the stored function.
        config.chunkQueue = [queue](MainThread::Task task) { queue->async(std::move(task)); };
    }
    if (!config.mainQueue) {
        config.mainQueue = MainThread::executor();
    }
    if (!config.now) {
        config.now = [] { return std::chrono::steady_clock::now(); };
    }
    return std::shared_ptr<AudioRecorder>(new AudioRecorder(std::move(config)));
}

AudioRecorder::AudioRecorder(Config config)
    : config_(std::move(config)) {}

AudioRecorder::~AudioRecorder() = default;

void AudioRecorder::setOnLevel(LevelCallback callback) {
    std::lock_guard guard(lock_);
    onLevel_ = std::move(callback);
}

void AudioRecorder::setOnChunk(ChunkCallback callback) {
    std::lock_guard guard(lock_);
    onChunk_ = std::move(callback);
}

void AudioRecorder::setOnCaptureLost(std::function<void()> callback) {
    std::lock_guard guard(lock_);
    onCaptureLost_ = std::move(callback);
}

void AudioRecorder::setPreferredDeviceUID(std::function<std::optional<QString>()> provider) {
    preferredDeviceUID_ = std::move(provider);
}

// Runs the provider on the thread that calls seedEarlyDevice or start; the engine queue only
// receives the resulting value.
std::optional<QString> AudioRecorder::preferredDevice() const {
    return preferredDeviceUID_ ? preferredDeviceUID_() : std::nullopt;
}

// Creates the engine on first use. restartCapture replaces the instance, so don't hold the
// reference across a restart.
AudioCaptureEngine& AudioRecorder::engine() {
    if (!engine_) {
        engine_ = config_.makeEngine();
    }
    return *engine_;
}

// startEarly doesn't ask the provider but uses the last known device. Seeding it lets the very
// first early capture open the device that start will ask for, so that it can be claimed.
void AudioRecorder::seedEarlyDevice() {
    auto uid = preferredDevice();
    config_.engineQueue->async(
        [self = shared_from_this(), uid = std::move(uid)] { self->lastDeviceUID_ = uid; });
}

// Starts capturing before it is certain that a dictation follows, so no speech is lost while that
// is decided. Does nothing if any recording exists. A failure is only logged, since start will try
// again and report its own result.
void AudioRecorder::startEarly() {
    config_.engineQueue->async([self = shared_from_this()] {
        if (self->recording_) {
            return;
        }
        auto begun = self->beginRecording(self->lastDeviceUID_, false);
        if (!begun) {
            AppLog::emit(audio, Level::notice, QStringLiteral("early capture failed"),
                         QStringLiteral("audio.early.failed"), {}, std::nullopt,
                         LogError{QStringLiteral("AudioError"), audioStartErrorLogText(begun.error())});
            return;
        }
        // Weak, so the waiting timer keeps neither the recorder nor a finished recording's samples
        // alive.
        std::weak_ptr<AudioRecorder> weakSelf = self;
        std::weak_ptr<Recording> weakRecording = *begun;
        self->config_.engineQueue->asyncAfter(self->config_.earlyClaimTimeout, [weakSelf, weakRecording] {
            auto recorder = weakSelf.lock();
            auto recording = weakRecording.lock();
            // The timer may fire after this recording was claimed, ended or replaced; only the
            // same, still unclaimed one is discarded.
            if (!recorder || !recording || recorder->recording_ != recording || recording->isClaimed) {
                return;
            }
            AppLog::emit(audio, Level::warning, QStringLiteral("early capture never claimed"),
                         QStringLiteral("audio.early.unclaimed"));
            recorder->discard(recording);
        });
    });
}

// Notes how many samples exist when the key is released. It shares the engine queue with stop, so
// it must be called first; once a stop is pending the mark is ignored.
void AudioRecorder::markRelease() {
    config_.engineQueue->async([self = shared_from_this()] {
        if (self->recording_ && !self->recording_->stopRequest) {
            self->recording_->markRelease();
        }
    });
}

void AudioRecorder::cancelEarlyStart() {
    config_.engineQueue->async([self = shared_from_this()] {
        // A claimed recording belongs to a dictation and is left running.
        if (self->recording_ && !self->recording_->isClaimed) {
            self->discard(self->recording_);
        }
    });
}

// Claims the early capture or begins a new recording on the engine queue, then reports through the
// main queue. The completion may be empty.
void AudioRecorder::start(StartCompletion completion) {
    auto uid = preferredDevice();
    config_.engineQueue->async(
        [self = shared_from_this(), uid = std::move(uid), completion = std::move(completion)]() mutable {
            auto result = self->claimOrBeginRecording(uid);
            if (completion) {
                self->config_.mainQueue(
                    [completion = std::move(completion), result = std::move(result)] { completion(result); });
            }
        });
}

std::expected<void, AudioStartError>
AudioRecorder::claimOrBeginRecording(const std::optional<QString>& deviceUID) {
    // Remembered even if the start fails, so the next startEarly uses this device.
    lastDeviceUID_ = deviceUID;
    if (recording_ && !recording_->isClaimed) {
        // Same device: the early capture simply becomes this recording, including the samples it
        // already holds. With another device its audio is thrown away and a new capture begins.
        if (recording_->deviceUID == deviceUID) {
            recording_->isClaimed = true;
            return {};
        }
        discard(recording_);
    }
    // A recording that is already claimed is still current here; beginRecording ends it.
    auto begun = beginRecording(deviceUID, true);
    if (!begun) {
        return std::unexpected(begun.error());
    }
    return {};
}

std::expected<std::shared_ptr<AudioRecorder::Recording>, AudioStartError>
AudioRecorder::beginRecording(const std::optional<QString>& deviceUID, bool isClaimed) {
    const auto startedAt = config_.now();
    if (recording_) {
        // A recording still draining after a stop is delivered now with what it has. One that
        // nobody stopped loses its samples, which finish logs as an error.
        finish(recording_, true);
    }
    auto recording = std::make_shared<Recording>(deviceUID, isClaimed, config_.now());
    // Becomes the current recording only once the engine runs, so a failed start leaves none.
    // Buffers that arrive before that still reach it through the weak pointer in the buffer
    // handler.
    auto format = startEngine(recording);
    if (!format) {
        return std::unexpected(format.error());
    }
    recording_ = recording;
    scheduleHealthCheck(recording);
    AppLog::emit(audio, Level::info, QStringLiteral("engine started"), QStringLiteral("audio.start"),
                 {{QStringLiteral("inputSampleRate"), doubleText(format->sampleRate)},
                  {QStringLiteral("inputChannels"), decimal(format->channels)},
                  {QStringLiteral("mainThread"), boolText(MainThread::isCurrent())}},
                 elapsedMs(startedAt, config_.now()));
    return recording;
}

// Opens the recording's device and connects its callbacks; used for the first start and for each
// restart. Every failure is logged here, so callers only pass it on or retry.
std::expected<AudioFormat, AudioStartError>
AudioRecorder::startEngine(const std::shared_ptr<Recording>& recording) {
    auto logStartFailure = [](const QString& reason, AudioError error) {
        AppLog::emit(audio, Level::error, QStringLiteral("start failed: ") + reason,
                     QStringLiteral("audio.start.fail"), {}, std::nullopt, QStringLiteral("AudioError"),
                     audioErrorCaseName(error));
    };
    const AudioFormat format = engine().inputFormat(recording->deviceUID);
    if (!format.isUsable()) {
        logStartFailure(QStringLiteral("no input device"), AudioError::noInputDevice);
        return std::unexpected(AudioError::noInputDevice);
    }
    std::shared_ptr<AudioConverter> converter = AudioConverter::create(format);
    if (!converter) {
        logStartFailure(QStringLiteral("converter unavailable"), AudioError::converterUnavailable);
        return std::unexpected(AudioError::converterUnavailable);
    }
    // Must precede startCapture, because process drops buffers while there is no converter.
    recording->attach(std::move(converter));

    std::weak_ptr<AudioRecorder> weakSelf = shared_from_this();
    std::weak_ptr<Recording> weakRecording = recording;
    auto onBuffer = [weakSelf, weakRecording](const AudioBufferView& buffer) {
        auto recorder = weakSelf.lock();
        auto target = weakRecording.lock();
        if (recorder && target) {
            recorder->process(buffer, target);
        }
    };
    // A device change is answered by a capture check on the engine queue.
    auto onConfigurationChange = [weakSelf, weakRecording] {
        auto recorder = weakSelf.lock();
        if (!recorder) {
            return;
        }
        // The engine may call this on another thread, while verifyCapture touches state that
        // belongs to the engine queue.
        recorder->config_.engineQueue->async([weakSelf, weakRecording] {
            auto self = weakSelf.lock();
            auto target = weakRecording.lock();
            if (self && target) {
                self->verifyCapture(target, QStringLiteral("configurationChange"));
            }
        });
    };
    auto started = engine().startCapture(format, std::move(onBuffer), std::move(onConfigurationChange));
    if (!started) {
        engine().stopCapture();
        AppLog::emit(audio, Level::error, QStringLiteral("engine.start() threw"),
                     QStringLiteral("audio.start.fail"), {}, std::nullopt, QStringLiteral("AudioEngineError"),
                     started.error().logText());
        return std::unexpected(started.error());
    }
    return format;
}

// By value: the caller may pass `recording_`, which this clears.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void AudioRecorder::discard(std::shared_ptr<Recording> recording) {
    // Ends a capture without keeping its audio: neither the samples nor the pending chunk are
    // passed on.
    engine().stopCapture();
    if (recording_ == recording) {
        recording_.reset();
    }
    recording->takeAll();
    // A stop that is still waiting for this capture gets an empty recording,
    // so no dictation waits for ever.
    if (recording->stopRequest) {
        // Moved out and the request cleared before the call, so the recording is no longer
        // stopping when the receiver runs.
        auto deliver = std::move(recording->stopRequest->deliver);
        recording->stopRequest.reset();
        if (deliver) {
            deliver({{}, recording->restarts});
        }
    }
}

// The future is fulfilled from the engine queue, so waiting for it on that queue would deadlock.
std::future<AudioSamples> AudioRecorder::stop(bool trimToRelease) {
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<AudioSamples>>();
    auto future = promise->get_future();
    stop(trimToRelease, [promise](AudioSamples samples) { promise->set_value(std::move(samples)); });
    return future;
}

std::future<RecordedAudio> AudioRecorder::stopRecording(bool trimToRelease) {
    auto promise = std::make_shared<std::promise<RecordedAudio>>();
    auto future = promise->get_future();
    config_.engineQueue->async([self = shared_from_this(), trimToRelease, promise] {
        self->requestStop(trimToRelease,
                          [promise](RecordedAudio recorded) { promise->set_value(std::move(recorded)); });
    });
    return future;
}

// `deliver` runs on the engine queue, so it should hand longer work elsewhere.
void AudioRecorder::stop(bool trimToRelease, std::function<void(AudioSamples)> deliver) {
    config_.engineQueue->async(
        [self = shared_from_this(), trimToRelease, deliver = std::move(deliver)]() mutable {
            self->requestStop(trimToRelease, [deliver = std::move(deliver)](RecordedAudio recorded) {
                deliver(std::move(recorded.samples));
            });
        });
}

// Records the stop and lets capture run on for the tail. With a release mark at 16000 samples and
// a drain of 300 ms, the tail is complete at 16000 + 4800 = 20800 samples. Without trimming or
// without a mark, counting starts from the samples present now.
void AudioRecorder::requestStop(bool trimToRelease, std::function<void(RecordedAudio)> deliver) {
    auto recording = recording_;
    if (!recording || recording->stopRequest) {
        // Nothing is recording, or another stop already owns the recording: answer at once with
        // empty audio so that the caller doesn't wait.
        deliver({});
        return;
    }
    StopRequest request;
    const auto mark = recording->releaseSampleCount();
    if (trimToRelease && mark) {
        request.countAtRelease = *mark;
        request.sampleLimit = *mark + trimAllowance;
    } else {
        request.countAtRelease = recording->sampleCount();
    }
    request.tailEnd = request.countAtRelease + config_.tailDrain.count() * samplesPerMs;
    request.deliver = std::move(deliver);
    recording->stopRequest = std::move(request);
    // No engine is running any more, so no tail can arrive; what was recorded before the loss is
    // delivered now.
    if (recording->isCaptureLost) {
        finish(recording, false);
        return;
    }
    std::weak_ptr<AudioRecorder> weakSelf = shared_from_this();
    std::weak_ptr<Recording> weakRecording = recording;
    config_.engineQueue->asyncAfter(config_.tailDrain, [weakSelf, weakRecording] {
        auto recorder = weakSelf.lock();
        auto target = weakRecording.lock();
        // A new start during the drain has already finished this recording, and its timer must not
        // touch the new one.
        if (recorder && target && recorder->recording_ == target) {
            recorder->finishOnceTailArrived(target);
        }
    });
}

// The tail drain has passed. Capture already delivered to the recorder is
// all a stop used to take; buffers the sound server still holds, late on a
// busy machine, belong to the tail as well and are waited for.
void AudioRecorder::finishOnceTailArrived(const std::shared_ptr<Recording>& recording) {
    if (recording->awaitTail(recording->stopRequest->tailEnd)) {
        finish(recording, false);
        return;
    }
    std::weak_ptr<AudioRecorder> weakSelf = shared_from_this();
    std::weak_ptr<Recording> weakRecording = recording;
    // Upper bound for the wait: if the missing buffers never come, the recording is finished with
    // what is there.
    config_.engineQueue->asyncAfter(config_.tailWaitLimit, [weakSelf, weakRecording] {
        if (auto recorder = weakSelf.lock()) {
            recorder->finishIfStopping(weakRecording);
        }
    });
}

// Reached both from the buffer that completes the tail and from the wait limit. Whichever comes
// first clears recording_, and the other then finds nothing to do.
void AudioRecorder::finishIfStopping(const std::weak_ptr<Recording>& recording) {
    auto target = recording.lock();
    if (target && recording_ == target && target->stopRequest) {
        finish(target, false);
    }
}

// By value: the caller may pass `recording_`, which this clears.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void AudioRecorder::finish(std::shared_ptr<Recording> recording, bool superseded) {
    // Common end of a recording: stops the engine, closes the recording, sends the last chunk and
    // answers the stop. `superseded` is true when a new recording pushes this one out.
    engine().stopCapture();
    if (recording_ == recording) {
        recording_.reset();
    }
    auto [samples, tail] = recording->takeAll();
    const auto& request = recording->stopRequest;
    // Cuts audio beyond the release mark plus its allowance; a shorter recording stays as it is.
    if (request && request->sampleLimit &&
        static_cast<std::int64_t>(samples.size()) > *request->sampleLimit) {
        samples.resize(static_cast<std::size_t>(*request->sampleLimit));
    }
    ChunkCallback onChunk;
    {
        std::lock_guard guard(lock_);
        // Copied under the lock and used after it, so a callback can call the setters without
        // deadlock.
        onChunk = onChunk_;
    }
    // Samples that never filled a whole chunk are sent now, otherwise the chunk listener would
    // miss the end.
    if (onChunk && !tail.empty()) {
        config_.chunkQueue([onChunk, tail = std::move(tail)] { onChunk(tail); });
    }
    // Only a displacement by beginRecording gets here, as the other callers finish a recording
    // that has a stop request. There is no receiver, so the samples are dropped.
    if (!request) {
        AppLog::emit(
            audio, Level::error, QStringLiteral("recording displaced without stop"),
            QStringLiteral("audio.stop.unrequested"),
            {{QStringLiteral("discardedSamples"), decimal(static_cast<std::int64_t>(samples.size()))}});
        return;
    }
    if (superseded) {
        AppLog::emit(
            audio, Level::notice, QStringLiteral("stop superseded by re-press during tail-drain"),
            QStringLiteral("audio.stop.superseded"),
            {{QStringLiteral("rescuedSamples"), decimal(static_cast<std::int64_t>(samples.size()))}});
    }
    // Comes before the move of the samples and the reset below, because `request` refers to the
    // recording's own stopRequest.
    logStop(samples, request->countAtRelease);
    auto deliver = std::move(recording->stopRequest->deliver);
    recording->stopRequest.reset();
    if (deliver) {
        deliver({std::move(samples), recording->restarts});
    }
}

// Measures the audio after the release in windows, to show in the log whether speech went on into
// the tail. With 20800 samples and a release at 16000 the tail is 4800 samples, or 300 ms, in six
// windows. If the third is the last voiced one, tailLastVoicedMs is 2400 * 1000 / 16000 = 150.
void AudioRecorder::logStop(const AudioSamples& samples, std::int64_t countAtRelease) const {
    constexpr std::size_t window = 800; // 50 ms
    constexpr float voicedRMS = 0.005F;
    const std::size_t count = samples.size();
    // Clamped to the recorded range, so a count past the end gives an empty tail rather than a
    // read outside the samples.
    const std::size_t tailStart =
        std::min(count, static_cast<std::size_t>(std::max<std::int64_t>(countAtRelease, 0)));
    const std::size_t tailLength = count - tailStart;
    float peak = 0;
    std::size_t lastVoiced = 0;
    for (std::size_t offset = 0; offset < tailLength; offset += window) {
        // The last window may be shorter than the others.
        const std::size_t length = std::min(window, tailLength - offset);
        const float rms = rootMeanSquare(samples.data() + tailStart + offset, length);
        peak = std::max(peak, rms);
        if (rms > voicedRMS) {
            lastVoiced = offset + length;
        }
    }
    AppLog::emit(
        audio, Level::info, QStringLiteral("engine stopped"), QStringLiteral("audio.stop"),
        {{QStringLiteral("samples"), decimal(static_cast<std::int64_t>(count))},
         {QStringLiteral("sampleRate"), QStringLiteral("16000")},
         {QStringLiteral("durationS"),
          QString::fromStdString(fmt::format("{:.3f}", static_cast<double>(count) / sampleRate))},
         {QStringLiteral("tailDrainMs"), QStringLiteral("300")},
         {QStringLiteral("tailMs"), decimal(static_cast<std::int64_t>(tailLength * 1000 / 16000))},
         {QStringLiteral("tailLastVoicedMs"), decimal(static_cast<std::int64_t>(lastVoiced * 1000 / 16000))},
         {QStringLiteral("tailPeakRMS"), QString::fromStdString(fmt::format("{:.4f}", peak))}});
}

// Arms a single check that arms the next one, so each recording has its own chain, which ends with
// it.
void AudioRecorder::scheduleHealthCheck(const std::shared_ptr<Recording>& recording) {
    std::weak_ptr<AudioRecorder> weakSelf = shared_from_this();
    std::weak_ptr<Recording> weakRecording = recording;
    config_.engineQueue->asyncAfter(config_.healthCheckInterval, [weakSelf, weakRecording] {
        auto self = weakSelf.lock();
        auto target = weakRecording.lock();
        if (!self || !target || self->recording_ != target) {
            return; // finished, discarded or replaced: the checks end
        }
        self->verifyCapture(target, QStringLiteral("healthCheck"));
        // Asked again because verifyCapture may just have given the capture up; a lost capture
        // needs no more checks.
        if (self->recording_ == target && !target->isCaptureLost) {
            self->scheduleHealthCheck(target);
        }
    });
}

void AudioRecorder::verifyCapture(const std::shared_ptr<Recording>& recording, const QString& trigger) {
    // Once a stop is pending, its own timers end the recording, and a restart would only disturb
    // the tail.
    if (recording_ != recording || recording->stopRequest || recording->isCaptureLost) {
        return;
    }
    // An engine can report that it is capturing although no buffers arrive, so the time since the
    // last buffer is checked as well.
    const bool isStalled = recording->sinceLastBuffer(config_.now()) >= config_.stallTimeout;
    if (engine().isCapturing() && !isStalled) {
        return;
    }
    restartCapture(recording, trigger, isStalled);
}

// Replaces the engine while the recording goes on. Samples already taken stay, and new audio is
// appended directly after them, without filling the gap.
void AudioRecorder::restartCapture(const std::shared_ptr<Recording>& recording, const QString& trigger,
                                   bool isStalled) {
    if (recording->restarts >= maxRestarts) {
        markCaptureLost(recording, trigger);
        return;
    }
    // Counted before the attempt, so failed restarts use up the limit too.
    ++recording->restarts;
    const auto startedAt = config_.now();
    engine().stopCapture();
    engine_ = config_.makeEngine();
    // Restarts the stall clock; otherwise the old buffer time would make the next check judge the
    // new engine stalled before it had a chance to deliver.
    recording->noteBuffer(config_.now());
    // A failure was logged by startEngine; the next check tries again.
    const bool succeeded = startEngine(recording).has_value();
    AppLog::emit(audio, Level::warning, QStringLiteral("capture restarted after device change"),
                 QStringLiteral("audio.capture.restart"),
                 {{QStringLiteral("trigger"), trigger},
                  {QStringLiteral("stalled"), boolText(isStalled)},
                  {QStringLiteral("attempt"), decimal(recording->restarts)},
                  {QStringLiteral("succeeded"), boolText(succeeded)}},
                 elapsedMs(startedAt, config_.now()));
}

// Gives up on the device but keeps the recording current, so a later stop still delivers the
// samples taken so far.
void AudioRecorder::markCaptureLost(const std::shared_ptr<Recording>& recording, const QString& trigger) {
    recording->isCaptureLost = true;
    engine().stopCapture();
    AppLog::emit(audio, Level::error, QStringLiteral("capture lost, restarts exhausted"),
                 QStringLiteral("audio.capture.lost"),
                 {{QStringLiteral("trigger"), trigger},
                  {QStringLiteral("samples"), decimal(recording->sampleCount())}});
    std::weak_ptr<AudioRecorder> weakSelf = shared_from_this();
    config_.mainQueue([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        std::function<void()> onCaptureLost;
        {
            std::lock_guard guard(self->lock_);
            // Read when the main queue runs the task, so a callback set or removed in the meantime
            // counts.
            onCaptureLost = self->onCaptureLost_;
        }
        if (onCaptureLost) {
            onCaptureLost();
        }
    });
}

// Handles one captured buffer on the capture thread. Conversion runs outside the locks; these are
// held only to copy callbacks and to update the recording.
void AudioRecorder::process(const AudioBufferView& buffer, const std::shared_ptr<Recording>& target) {
    Recording& recording = *target;
    // Noted before any early return: a buffer that converts to nothing still proves that capture
    // is alive.
    recording.noteBuffer(config_.now());
    // The shared pointer keeps the converter alive even if the engine queue closes the recording
    // during the conversion.
    auto converter = recording.conversion();
    if (!converter) {
        return;
    }
    ChunkCallback onChunk;
    LevelCallback onLevel;
    {
        std::lock_guard guard(lock_);
        onChunk = onChunk_;
        onLevel = onLevel_;
    }
    const AudioSamples converted = converter->convert(buffer);
    if (converted.empty()) {
        return;
    }
    std::optional<AudioSamples> chunk;
    bool tailArrived = false;
    {
        std::lock_guard guard(recording.lock);
        // A recording finished meanwhile takes no more samples.
        if (recording.converter != converter) {
            return;
        }
        // Chunks are collected only while there is a listener; without one, pendingChunk would
        // grow with nobody to take it.
        chunk = recording.append(converted, static_cast<bool>(onChunk));
        tailArrived = recording.takeArrivedTail();
    }
    if (tailArrived) {
        // Finishing stops the engine and changes the current recording, so it is left to the
        // engine queue instead of being done inside the engine's own callback.
        config_.engineQueue->async([weakSelf = weak_from_this(), weakRecording = std::weak_ptr(target)] {
            if (auto recorder = weakSelf.lock()) {
                recorder->finishIfStopping(weakRecording);
            }
        });
    }
    if (chunk && onChunk) {
        config_.chunkQueue([onChunk, chunk = std::move(*chunk)] { onChunk(chunk); });
    }
    if (onLevel) {
        bool due = false;
        {
            // The time of the last level is guarded by the recording's lock, which was released
            // after the append.
            std::lock_guard guard(recording.lock);
            due = recording.shouldEmitLevel(levelInterval, config_.now());
        }
        if (due) {
            // The level describes this buffer alone; buffers skipped by the interval don't enter
            // into it.
            const float level = rootMeanSquare(converted.data(), converted.size());
            config_.mainQueue([onLevel, level] { onLevel(level); });
        }
    }
}

} // namespace wf
