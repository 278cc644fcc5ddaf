#pragma once

#include <QString>
#include <expected>
#include <memory>
#include <pulse/pulseaudio.h>

namespace wf {

// A connected PulseAudio context on its own threaded main loop. Never starts a
// sound server by itself. Destroying it disconnects and joins the loop thread;
// it must not be destroyed from inside one of its own callbacks.
class PulseConnection {
public:
    static std::expected<std::unique_ptr<PulseConnection>, QString> open(const char* loopName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    bool isReady() const; // call with the loop locked

    // Waits, with the loop locked, until `op` is done (its callback signals the
    // loop) or the connection dies; then releases it.
    void await(pa_operation* op) const;

    // RAII lock of the loop.
    class Lock {
    public:
        explicit Lock(const PulseConnection& c)
            : loop_(c.loop_) {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // The text of the context's last error.
    QString lastError() const;

private:
    PulseConnection() = default;
    static void onContextState(pa_context* context, void* userdata);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

} // namespace wf
