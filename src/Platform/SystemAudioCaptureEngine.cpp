/*
 * Records from a PulseAudio source and passes the samples to the caller's callback. inputFormat()
 * picks the source and notes whether it is pinned; startCapture() relies on that choice, opens the
 * stream and waits until it is ready. From then on callbacks on the loop thread deliver audio and
 * report a lost, moved or changed source. stopCapture() removes the stream and the callbacks but
 * leaves the connection open for the next start.
 */
#include "Platform/SystemAudioCaptureEngine.h"

#include "Logging/AppLog.h"
#include "Platform/PulseConnection.h"

namespace wf {

// Everything the loop thread's callbacks touch; guarded by the loop lock.
struct SystemAudioCaptureEngine::State {
    pa_threaded_mainloop* loop = nullptr;
    pa_stream* stream = nullptr;
    QString sourceName; // the chosen source; empty: the server's default
    bool isPinned = false;
    // Matched against removal events; PA_INVALID_INDEX while no source is being recorded.
    std::uint32_t sourceIndex = PA_INVALID_INDEX;
    QString defaultSourceName;
    // True from the moment the stream is ready until the source is removed, the stream ends or
    // capture stops.
    bool isAlive = false;
    AudioFormat format;
    BufferCallback onBuffer;
    ChangeCallback onChange;

    void notifyChange() {
        if (onChange) {
            onChange();
        }
    }
};

namespace {

struct SourceLookup {
    pa_threaded_mainloop* loop = nullptr;
    bool found = false;
    bool isMonitor = false;
    QString name;
    QString description;
    AudioFormat format;
};

// Called with eol 0 for a match, then with a non-zero eol and no info to end the list (negative on
// an error). A name that matches nothing therefore leaves `found` false. The strings in `info`
// live only during the call, hence the copies.
void onSourceLookup(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* lookup = static_cast<SourceLookup*>(userdata);
    if (eol == 0 && info != nullptr) {
        lookup->found = true;
        // Ordinary inputs have PA_INVALID_INDEX here; a monitor names the sink whose output it
        // carries.
        lookup->isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
        lookup->name = QString::fromUtf8(info->name);
        lookup->description =
            QString::fromUtf8(info->description != nullptr ? info->description : info->name);
        lookup->format = {static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
    }
    pa_threaded_mainloop_signal(lookup->loop, 0);
}

// The callback writes into a local variable, so await() must not return while the callback can
// still run. Call with the loop lock held.
SourceLookup lookUpSource(const PulseConnection& connection, const QByteArray& name) {
    SourceLookup lookup;
    lookup.loop = connection.loop();
    connection.await(
        pa_context_get_source_info_by_name(connection.context(), name.constData(), &onSourceLookup, &lookup));
    return lookup;
}

// A server event also fires for other changes, such as a new default sink, so only a different
// source name counts. Stream and pinning are checked again because the answer comes later than the
// question, and capture may have stopped in between.
void onDefaultSourceChecked(pa_context*, const pa_server_info* info, void* userdata) {
    auto* state = static_cast<SystemAudioCaptureEngine::State*>(userdata);
    if (info == nullptr || state->stream == nullptr || state->isPinned) {
        return;
    }
    const QString current =
        QString::fromUtf8(info->default_source_name != nullptr ? info->default_source_name : "");
    if (current != state->defaultSourceName) {
        state->defaultSourceName = current;
        state->notifyChange();
    }
}

void onServerEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                   void* userdata) {
    auto* state = static_cast<SystemAudioCaptureEngine::State*>(userdata);
    // The subscription outlives a single capture; events between two captures are dropped here.
    if (state->stream == nullptr) {
        return;
    }
    // One value packs two fields: what the event is about (source, server) and what happened to it
    // (new, changed, removed). Each is masked out before it is compared.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
        index == state->sourceIndex) {
        state->isAlive = false;
        state->notifyChange();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER && !state->isPinned) {
        if (auto* op = pa_context_get_server_info(context, &onDefaultSourceChecked, state)) {
            // Gives up only our reference; the request goes on and its callback still runs.
            pa_operation_unref(op);
        }
    }
}

void onStreamState(pa_stream* stream, void* userdata) {
    auto* state = static_cast<SystemAudioCaptureEngine::State*>(userdata);
    // Wakes startCapture(), which waits on the loop for the stream to become ready or fail.
    pa_threaded_mainloop_signal(state->loop, 0);
    const pa_stream_state_t streamState = pa_stream_get_state(stream);
    // If a removed source has already cleared isAlive, the stream failure that follows is not
    // reported a second time. While startCapture() is still waiting, isAlive is false too, so a
    // failed start is told by its return value alone.
    if (stream == state->stream && (streamState == PA_STREAM_FAILED || streamState == PA_STREAM_TERMINATED) &&
        state->isAlive) {
        state->isAlive = false;
        state->notifyChange();
    }
}

void onStreamMoved(pa_stream* stream, void* userdata) {
    auto* state = static_cast<SystemAudioCaptureEngine::State*>(userdata);
    if (stream != state->stream) {
        return;
    }
    // Removal events are matched by index, so the index has to follow the stream to its new
    // source.
    state->sourceIndex = pa_stream_get_device_index(stream);
    state->notifyChange();
}

void onStreamRead(pa_stream* stream, std::size_t, void* userdata) {
    auto* state = static_cast<SystemAudioCaptureEngine::State*>(userdata);
    // A frame is one sample per channel: stereo gives 2 × 4 = 8 bytes, so 8,192 bytes are 1,024
    // frames. Zero channels count as one to avoid a division by zero.
    const std::size_t frameBytes = sizeof(float) * (state->format.channels == 0 ? 1 : state->format.channels);
    // Empties the queue: peek shows the oldest fragment without removing it, drop removes it. Zero
    // bytes mean that nothing is queued, and then drop must not be called; a hole has a length and
    // is dropped like audio.
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            return;
        }
        // A hole (data == nullptr) carries no audio: skip it.
        if (data != nullptr && state->onBuffer) {
            state->onBuffer(
                AudioBufferView{static_cast<const float*>(data), bytes / frameBytes, state->format});
        }
        // The view given to onBuffer points into memory that is handed back here, so a receiver
        // that needs the samples for longer must copy them.
        pa_stream_drop(stream);
    }
}

// Call with the loop lock held. The pointer and the callbacks are cleared before disconnecting, so
// the end of the stream brought about here is not taken for a loss. A second call finds no stream
// and does nothing.
void detachStream(SystemAudioCaptureEngine::State& state) {
    if (state.stream == nullptr) {
        return;
    }
    pa_stream* stream = state.stream;
    state.stream = nullptr;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

} // namespace

SystemAudioCaptureEngine::SystemAudioCaptureEngine()
    : state_(std::make_shared<State>()) {}

SystemAudioCaptureEngine::~SystemAudioCaptureEngine() {
    stopCapture();
    // Members are destroyed in reverse order, so state_ would go before connection_. The server
    // callbacks hold a plain pointer to State, so the connection has to end first.
    connection_.reset();
}

std::expected<void, AudioEngineError> SystemAudioCaptureEngine::ensureConnected() {
    if (connection_) {
        PulseConnection::Lock lock(*connection_);
        if (connection_->isReady()) {
            return {};
        }
    }
    // The lock above is out of scope by now, as it must be: it belongs to the connection destroyed
    // here.
    connection_.reset();
    auto opened = PulseConnection::open("wf.audio.pulse");
    if (!opened) {
        return std::unexpected(AudioEngineError{AudioEngineError::Code::serverUnavailable, opened.error()});
    }
    connection_ = std::move(*opened);
    PulseConnection::Lock lock(*connection_);
    state_->loop = connection_->loop();
    // Set once per connection, not per capture; the State behind this plain pointer stays the same
    // for the engine's whole life.
    pa_context_set_subscribe_callback(connection_->context(), &onServerEvent, state_.get());
    if (auto* op = pa_context_subscribe(
            connection_->context(),
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr)) {
        pa_operation_unref(op);
    }
    return {};
}

bool SystemAudioCaptureEngine::isCapturing() const {
    if (!connection_) {
        return false;
    }
    PulseConnection::Lock lock(*connection_);
    // A ready stream is not enough: once its source is removed, isAlive is false whatever the
    // stream's own state says.
    return state_->stream != nullptr && pa_stream_get_state(state_->stream) == PA_STREAM_READY &&
           state_->isAlive;
}

// Ends a running capture and leaves in sourceName and isPinned the choice that the next
// startCapture() uses. The result is a default AudioFormat when there is no server or the default
// source is missing or a monitor.
AudioFormat SystemAudioCaptureEngine::inputFormat(const std::optional<QString>& deviceUID) {
    stopCapture();
    if (!ensureConnected()) {
        return {};
    }
    PulseConnection::Lock lock(*connection_);
    state_->sourceName.clear();
    state_->isPinned = false;
    if (deviceUID && !deviceUID->isEmpty()) {
        const SourceLookup chosen = lookUpSource(*connection_, deviceUID->toUtf8());
        // A monitor is turned down even when asked for by name, since it carries the system's
        // output.
        if (chosen.found && !chosen.isMonitor) {
            state_->sourceName = chosen.name;
            state_->isPinned = true;
            AppLog::systemLog(AppLog::Category::audio, AppLog::Level::info,
                              QStringLiteral("input device set to %1").arg(chosen.description));
            return chosen.format;
        }
        AppLog::systemLog(
            AppLog::Category::audio, AppLog::Level::error,
            QStringLiteral("configured input device missing, using system default: %1").arg(*deviceUID));
    }
    // The server resolves this special name to its current default. The real name is kept so that
    // a later switch can be recognised.
    const SourceLookup fallback = lookUpSource(*connection_, QByteArrayLiteral("@DEFAULT_SOURCE@"));
    if (!fallback.found || fallback.isMonitor) {
        return {};
    }
    state_->defaultSourceName = fallback.name;
    return fallback.format;
}

std::expected<void, AudioEngineError>
SystemAudioCaptureEngine::startCapture(const AudioFormat& format, BufferCallback onBuffer,
                                       ChangeCallback onConfigurationChange) {
    stopCapture();
    if (auto connected = ensureConnected(); !connected) {
        return connected;
    }
    // The channel count is cast to 8 bits below; without this limit 257 channels would turn into
    // 1.
    if (!format.isUsable() || format.channels > PA_CHANNELS_MAX) {
        return std::unexpected(
            AudioEngineError{AudioEngineError::Code::streamFailed, QStringLiteral("bad format")});
    }
    PulseConnection::Lock lock(*connection_);
    State& state = *state_;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format.sampleRate),
                              static_cast<std::uint8_t>(format.channels)};
    pa_stream* stream = pa_stream_new(connection_->context(), "Wortfunk Diktat", &spec, nullptr);
    if (stream == nullptr) {
        return std::unexpected(
            AudioEngineError{AudioEngineError::Code::streamFailed, connection_->lastError()});
    }
    // Callbacks can run as soon as the loop lock is released in the wait below, so they need a
    // complete State before connecting.
    state.stream = stream;
    state.format = format;
    state.onBuffer = std::move(onBuffer);
    state.onChange = std::move(onConfigurationChange);
    state.isAlive = false;
    pa_stream_set_state_callback(stream, &onStreamState, &state);
    pa_stream_set_read_callback(stream, &onStreamRead, &state);
    pa_stream_set_moved_callback(stream, &onStreamMoved, &state);

    pa_buffer_attr attributes{};
    // All ones asks for the largest buffer the server allows. fragsize counts bytes: 1,024 frames
    // are 4,096 bytes in mono and 8,192 in stereo.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = framesPerBuffer * static_cast<std::uint32_t>(pa_frame_size(&spec));
    int flags = PA_STREAM_ADJUST_LATENCY;
    if (state.isPinned) {
        flags |= PA_STREAM_DONT_MOVE;
    }
    const QByteArray source = state.sourceName.toUtf8();
    if (pa_stream_connect_record(stream, state.isPinned ? source.constData() : nullptr, &attributes,
                                 static_cast<pa_stream_flags_t>(flags)) < 0) {
        // Read before detachStream(), whose library calls could set another error.
        const QString reason = connection_->lastError();
        detachStream(state);
        return std::unexpected(AudioEngineError{AudioEngineError::Code::streamFailed, reason});
    }
    // The wait releases the loop lock, which lets the loop thread run onStreamState(). The state
    // is read again after each wake, because other signals on the same loop end the wait too.
    for (;;) {
        const pa_stream_state_t streamState = pa_stream_get_state(stream);
        if (streamState == PA_STREAM_READY) {
            break;
        }
        if (!PA_STREAM_IS_GOOD(streamState)) {
            const QString reason = connection_->lastError();
            detachStream(state);
            state.onBuffer = {};
            state.onChange = {};
            return std::unexpected(AudioEngineError{AudioEngineError::Code::streamFailed, reason});
        }
        pa_threaded_mainloop_wait(state.loop);
    }
    state.sourceIndex = pa_stream_get_device_index(stream);
    state.isAlive = true;
    return {};
}

// May be called at any time and repeatedly. Callbacks run under the loop lock, so once another
// thread returns from here, none of the old ones will run. sourceName and isPinned are kept, which
// lets startCapture() begin with this call and still use the chosen source.
void SystemAudioCaptureEngine::stopCapture() {
    if (!connection_) {
        return;
    }
    PulseConnection::Lock lock(*connection_);
    detachStream(*state_);
    state_->onBuffer = {};
    state_->onChange = {};
    state_->isAlive = false;
    state_->sourceIndex = PA_INVALID_INDEX;
}

} // namespace wf
