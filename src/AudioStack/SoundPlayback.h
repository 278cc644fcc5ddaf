#pragma once

namespace wf {

// The feedback sounds. Each call stops the sound and plays it again from the
// start without waiting for it. Main thread.
class SoundPlayback {
public:
    virtual ~SoundPlayback() = default;
    virtual void playStart() = 0;
    virtual void playStop() = 0;
    virtual void playError() = 0;
    virtual void playMissingModelWarning() = 0;
};

class NullSoundPlayback final : public SoundPlayback {
public:
    void playStart() override {}
    void playStop() override {}
    void playError() override {}
    void playMissingModelWarning() override {}
};

} // namespace wf
