/*
 * Sets up a PulseAudio context on a threaded main loop and turns its asynchronous replies into
 * blocking calls. `open` connects, starts the loop thread and waits until the context is ready;
 * `await` does the same for one operation. Both sleep on the loop's condition, which
 * `onContextState` signals at each state change, so a lost connection also wakes them.
 */
#include "Platform/PulseConnection.h"

namespace wf {

std::expected<std::unique_ptr<PulseConnection>, QString> PulseConnection::open(const char* loopName) {
    // Owned from the start, so every early return below cleans up through the destructor, which
    // copes with a missing loop or context.
    std::unique_ptr<PulseConnection> connection(new PulseConnection());
    connection->loop_ = pa_threaded_mainloop_new();
    if (connection->loop_ == nullptr) {
        return std::unexpected(QStringLiteral("cannot create main loop"));
    }
    pa_threaded_mainloop_set_name(connection->loop_, loopName);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Wortfunk");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "de.talvik.wortfunk");
    connection->context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(connection->loop_), "Wortfunk", props);
    pa_proplist_free(props);
    if (connection->context_ == nullptr) {
        return std::unexpected(QStringLiteral("cannot create context"));
    }
    pa_context_set_state_callback(connection->context_, &PulseConnection::onContextState, connection->loop_);
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return std::unexpected(connection->lastError());
    }
    if (pa_threaded_mainloop_start(connection->loop_) < 0) {
        return std::unexpected(QStringLiteral("cannot start main loop"));
    }
    // Needed from here on because the loop thread now runs. The lock keeps its own copy of the
    // loop pointer, so `connection` can be moved out in the return before the lock is released.
    Lock lock(*connection);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(connection->context_);
        if (state == PA_CONTEXT_READY) {
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return std::unexpected(connection->lastError());
        }
        pa_threaded_mainloop_wait(connection->loop_);
    }
    return connection;
}

PulseConnection::~PulseConnection() {
    if (loop_ != nullptr) {
        // Joins the loop thread first, so no callback can run during the teardown; the loop itself
        // is freed last because the context uses its API.
        pa_threaded_mainloop_stop(loop_);
    }
    if (context_ != nullptr) {
        // Cleared before disconnecting, which changes the state and would otherwise call back.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_ != nullptr) {
        pa_threaded_mainloop_free(loop_);
    }
}

bool PulseConnection::isReady() const {
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void PulseConnection::await(pa_operation* op) const {
    if (op == nullptr) {
        return;
    }
    // Waiting gives up the lock while asleep. A wake-up may belong to something else, so both
    // conditions are tested again each time.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && isReady()) {
        pa_threaded_mainloop_wait(loop_);
    }
    pa_operation_unref(op);
}

QString PulseConnection::lastError() const {
    return QString::fromUtf8(pa_strerror(context_ != nullptr ? pa_context_errno(context_) : PA_ERR_UNKNOWN));
}

void PulseConnection::onContextState(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

} // namespace wf
