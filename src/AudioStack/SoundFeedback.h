#pragma once

#include "AudioStack/SoundPlayback.h"
#include "Foundation/MainThread.h"
#include "Platform/SoundPlayer.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace wf {

// Which sounds of the freedesktop theme SoundFeedback plays; an empty id plays
// nothing.
struct SoundFeedbackIds {
    QString start = QStringLiteral("message-new-instant");
    QString stop = QStringLiteral("audio-volume-change");
    QString error = QStringLiteral("dialog-error");
    QString warning = QStringLiteral("dialog-warning");
};

// The push-to-talk sounds: start, stop, error, and a warning of three sounds
// when a press is blocked because no speech model is ready. Each single sound
// is stopped before it plays, so a quick repeat starts it again from the
// beginning; the three warning sounds overlap freely.
//
// Main thread. Returns at once; the warning's later sounds run on the main
// thread through `after`.
class SoundFeedback final : public SoundPlayback {
public:
    // Runs a task on the main thread after a delay.
    using After = std::function<void(std::chrono::milliseconds, MainThread::Task)>;

    using Sounds = SoundFeedbackIds;

    static constexpr std::chrono::milliseconds warningSpacing{220};

    // `after` default: a single-shot timer on the GUI thread.
    explicit SoundFeedback(std::shared_ptr<SoundPlayer> player, Sounds sounds = {}, After after = {});

    void playStart() override;
    void playStop() override;
    void playError() override;
    void playMissingModelWarning() override;

private:
    void restart(SoundPlayer::Handle handle, const QString& soundId);

    std::shared_ptr<SoundPlayer> player_;
    Sounds sounds_;
    After after_;
};

} // namespace wf
