/*
 * Plays short cues through a shared player, with a fixed handle for each kind of sound so that a
 * repeat replaces only its own predecessor. Without a player, or with an empty id, a cue does
 * nothing.
 */
#include "AudioStack/SoundFeedback.h"

#include <QCoreApplication>
#include <QTimer>

namespace wf {

namespace {

// The warning takes three handles counting up from the last one, 4 to 6, so a new entry has to go
// before it.
enum Handle : SoundPlayer::Handle { startHandle = 1, stopHandle, errorHandle, firstWarningHandle };

} // namespace

SoundFeedback::SoundFeedback(std::shared_ptr<SoundPlayer> player, Sounds sounds, After after)
    : player_(std::move(player))
    , sounds_(std::move(sounds))
    , after_(std::move(after)) {
    if (!after_) {
        after_ = [](std::chrono::milliseconds delay, MainThread::Task task) {
            // Without an application object the task is dropped, not run late.
            if (auto* app = QCoreApplication::instance()) {
                QTimer::singleShot(delay, app, std::move(task));
            }
        };
    }
}

void SoundFeedback::restart(SoundPlayer::Handle handle, const QString& soundId) {
    if (!player_ || soundId.isEmpty()) {
        return;
    }
    player_->stop(handle);
    player_->play(handle, soundId);
}

void SoundFeedback::playStart() {
    restart(startHandle, sounds_.start);
}

void SoundFeedback::playStop() {
    restart(stopHandle, sounds_.stop);
}

void SoundFeedback::playError() {
    restart(errorHandle, sounds_.error);
}

void SoundFeedback::playMissingModelWarning() {
    if (!player_ || sounds_.warning.isEmpty()) {
        return;
    }
    // Three sounds 0.22 s apart, each its own, none stopped by the next.
    for (SoundPlayer::Handle i = 0; i < 3; ++i) {
        // Delays are 0, 220 and 440 ms. The task holds its own copies of the player pointer and
        // the id, so it still works if this object is gone when the timer fires.
        after_(warningSpacing * i, [player = player_, id = sounds_.warning, handle = firstWarningHandle + i] {
            player->play(handle, id);
        });
    }
}

} // namespace wf
