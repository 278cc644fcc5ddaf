#pragma once

#include <functional>

namespace wf {

// Asking the platform for permission to record from the microphone.
class MicrophoneAccess {
public:
    virtual ~MicrophoneAccess() = default;
    // Asks for access; `onAnswer` receives the answer later, on a thread of
    // the implementation's choosing. Returns at once.
    virtual void requestAccess(std::function<void(bool granted)> onAnswer) = 0;
};

// The desktop session lets every process of the user record from the sound
// server; there is no permission step to take, so the answer is always
// "granted". Recording reports its own errors when a source is missing.
class SessionMicrophoneAccess final : public MicrophoneAccess {
public:
    void requestAccess(std::function<void(bool granted)> onAnswer) override;
};

} // namespace wf
