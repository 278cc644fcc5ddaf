/*
 * Asks the PulseAudio server for its sources and for the name of the default one. Each query opens
 * a connection of its own, starts an asynchronous request under the loop lock and lets `await`
 * sleep until the callback, on the loop's thread, has filled a state struct on the caller's stack.
 * A failed connection gives an empty answer, not an error.
 */
#include "Platform/AudioSourceQuery.h"
#include "Platform/PulseConnection.h"

namespace wf {

namespace {

struct SourceListState {
    pa_threaded_mainloop* loop;
    std::vector<AudioSourceInfo> sources;
};

// Called once per source with `eol` 0, then a last time with `eol` non-zero and no source, for the
// end of the list or an error. Only that last call wakes the waiting thread.
void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* state = static_cast<SourceListState*>(userdata);
    if (eol == 0 && info != nullptr) {
        AudioSourceInfo entry;
        entry.index = info->index;
        entry.name = QString::fromUtf8(info->name != nullptr ? info->name : "");
        entry.description = QString::fromUtf8(info->description != nullptr ? info->description : "");
        entry.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
        entry.sampleRate = info->sample_spec.rate;
        entry.channels = info->sample_spec.channels;
        state->sources.push_back(std::move(entry));
    }
    if (eol != 0) {
        pa_threaded_mainloop_signal(state->loop, 0);
    }
}

struct ServerInfoState {
    pa_threaded_mainloop* loop;
    std::optional<QString> defaultSource;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* state = static_cast<ServerInfoState*>(userdata);
    if (info != nullptr && info->default_source_name != nullptr && info->default_source_name[0] != '\0') {
        state->defaultSource = QString::fromUtf8(info->default_source_name);
    }
    // Signals even when the server sent nothing usable, so the waiting thread can go on.
    pa_threaded_mainloop_signal(state->loop, 0);
}

} // namespace

std::vector<AudioSourceInfo> PulseAudioSourceQuery::sources() const {
    auto connection = PulseConnection::open("wf.audio.query");
    if (!connection) {
        return {};
    }
    SourceListState state{(*connection)->loop(), {}};
    // Declared after `connection`, so it is released first: the connection's destructor stops the
    // loop, which must not happen with the lock held.
    PulseConnection::Lock lock(**connection);
    (*connection)->await(pa_context_get_source_info_list((*connection)->context(), &onSourceInfo, &state));
    return std::move(state.sources);
}

std::optional<QString> PulseAudioSourceQuery::defaultSourceName() const {
    auto connection = PulseConnection::open("wf.audio.query");
    if (!connection) {
        return std::nullopt;
    }
    ServerInfoState state{(*connection)->loop(), std::nullopt};
    PulseConnection::Lock lock(**connection);
    (*connection)->await(pa_context_get_server_info((*connection)->context(), &onServerInfo, &state));
    return state.defaultSource;
}

} // namespace wf
