#pragma once

#include <QString>
#include <cstdint>
#include <memory>

namespace wf {

// Plays event sounds of the desktop's sound theme by their freedesktop
// sound-naming ids ("dialog-error", …). Any thread; never blocks on playback.
class SoundPlayer {
public:
    // Names one playing sound so it can be stopped; the caller picks them.
    using Handle = std::uint32_t;

    virtual ~SoundPlayer() = default;
    // Starts the sound `soundId` under `handle` and returns at once. An id the
    // theme does not have, or no sound server, plays nothing and is no error.
    virtual void play(Handle handle, const QString& soundId) = 0;
    // Stops what plays under `handle`; nothing when nothing does.
    virtual void stop(Handle handle) = 0;
};

// libcanberra on the session's sound server.
std::shared_ptr<SoundPlayer> makeCanberraSoundPlayer();

} // namespace wf
