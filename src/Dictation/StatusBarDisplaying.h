#pragma once

namespace wf {

// What the menu-bar item shows about the recorder.
enum class TrayState { idle, idleWarning, recording, notReady };

// The menu-bar state as the dictation side sets it. Callable from any thread.
class StatusBarDisplaying {
public:
    virtual ~StatusBarDisplaying() = default;
    virtual void setState(TrayState state) = 0;
};

// Shows nothing (no tray item yet, or a test that does not care).
class NullStatusBar final : public StatusBarDisplaying {
public:
    void setState(TrayState) override {}
};

} // namespace wf
