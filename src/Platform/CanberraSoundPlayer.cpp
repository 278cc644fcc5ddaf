/*
 * Plays named event sounds through libcanberra. The constructor creates one context, play and stop
 * use it under a mutex, and the destructor frees it. The caller's handle ties the two calls
 * together: stop cancels what play started under the same number.
 */
#include "Platform/SoundPlayer.h"

#include "Logging/AppLog.h"

#include <canberra.h>
#include <mutex>

namespace wf {

namespace {

class CanberraSoundPlayer final : public SoundPlayer {
public:
    CanberraSoundPlayer() {
        if (ca_context_create(&context_) != CA_SUCCESS) {
            // A null context marks the player as silent: play and stop then do nothing, and the
            // destructor has nothing to free.
            context_ = nullptr;
            return;
        }
        ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Wortfunk", CA_PROP_APPLICATION_ID,
                                "wortfunk", nullptr);
    }
    ~CanberraSoundPlayer() override {
        if (context_ != nullptr) {
            ca_context_destroy(context_);
        }
    }
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    void play(Handle handle, const QString& soundId) override {
        std::lock_guard guard(lock_);
        if (context_ == nullptr) {
            return;
        }
        const QByteArray id = soundId.toUtf8();
        // The properties are read as key and value pairs up to the closing nullptr, so a new pair
        // must go before it. The call does not wait for the sound to end, so the lock is not held
        // during playback and stop can get in.
        const int result = ca_context_play(context_, handle, CA_PROP_EVENT_ID, id.constData(),
                                           CA_PROP_CANBERRA_CACHE_CONTROL, "never", nullptr);
        if (result != CA_SUCCESS) {
            // A missing sound or sound server only costs the sound. Sounds are
            // streamed, not cached on the server, so that stop() can cut them.
            AppLog::systemLog(AppLog::Category::audio, AppLog::Level::debug,
                              QStringLiteral("sound %1 not played: %2")
                                  .arg(soundId, QString::fromUtf8(ca_strerror(result))));
        }
    }

    void stop(Handle handle) override {
        std::lock_guard guard(lock_);
        if (context_ != nullptr) {
            ca_context_cancel(context_, handle);
        }
    }

private:
    std::mutex lock_;
    ca_context* context_ = nullptr;
};

} // namespace

std::shared_ptr<SoundPlayer> makeCanberraSoundPlayer() {
    return std::make_shared<CanberraSoundPlayer>();
}

} // namespace wf
