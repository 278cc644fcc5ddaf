#pragma once

#include "Foundation/MainThread.h"
#include "Hotkey/HotkeyEventTap.h"
#include "Hotkey/HotkeyMatcher.h"
#include "Platform/SystemWakeSource.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace wf {

// What the dictation state machine holds the monitor by.
class HotkeyEmitting {
public:
    using Instant = std::chrono::steady_clock::time_point;
    virtual ~HotkeyEmitting() = default;
    virtual void setOnPress(std::function<void()> callback) = 0;
    virtual void setOnRelease(std::function<void()> callback) = 0;
    virtual std::optional<Instant> lastPressAt() const = 0;
    virtual std::optional<Instant> lastReleaseAt() const = 0;
};

// Turns the keyboard tap's events into press and release of the push-to-talk
// chord.
//
// Threads: the tap's input thread runs each matcher step for a key event, with
// onPressEarly / onReleaseEarly called synchronously under the matcher lock
// (they must return at once and must not call back into the monitor); the main
// thread runs start, stop, reconfigure and the pause switch, and receives
// onStateChange, onPress and onRelease in the order the transitions happened.
// Set the callbacks before start().
//
// While running, the monitor repairs itself. A tap the source reports as
// stopped is re-enabled at once. The watchdog checks every 5 s (main thread),
// but only while it has something to watch: a key or the chord held (a lost
// key-up is released at the next tick), a tap that is missing or disabled
// (reinstalled at each tick, without limit), and the first ticks after a wake
// from sleep. It stops at the first tick that finds none of these, and the
// events that bring one back start it again: a state change of the held keys,
// the source's report that it stopped, a wake. With nothing held and the tap
// healthy the process therefore sees no timer at all. After each wake the tap
// is reinstalled regardless; the wake comes from logind or, where
// that cannot be asked, from the boot clock having run ahead of the monotonic
// one when the next key event arrives. Each of these repairs corrects the held
// keys from the key state, so a release whose key-up was lost still reaches
// onRelease. While the tap is healthy the watchdog's read can come between the
// key-up reaching the display server and the tap reading it; the watchdog
// therefore corrects the held keys only when a second read, releaseGrace
// later, still disagrees with what the tap has seen, so a key-up the tap is
// about to deliver is taken from the tap, with its real time. A tap that
// fails to come back twice in a row is reported once through
// onTapHealthChange(false), and onTapHealthChange(true) follows the next
// successful reinstall (main thread).
class HotkeyMonitor final : public HotkeyEmitting, public std::enable_shared_from_this<HotkeyMonitor> {
public:
    using Clock = std::function<Instant()>;

    // Starts a repeating timer whose ticks run on the main thread; dropping the
    // returned handle stops it.
    using TimerStarter =
        std::function<std::unique_ptr<QObject>(std::chrono::milliseconds, std::function<void()>)>;

    // Time the machine has spent asleep since boot; any thread.
    using SleepClock = std::function<std::chrono::nanoseconds()>;

    struct Environment {
        MainThread::Executor mainQueue;         // default: the GUI thread
        Clock now;                              // default: steady_clock
        TimerStarter startTimer;                // default: a QTimer
        std::shared_ptr<SystemWakeSource> wake; // default: logind on the system bus
        SleepClock timeAsleep;                  // default: CLOCK_BOOTTIME − CLOCK_MONOTONIC
    };

    static constexpr std::chrono::milliseconds watchdogInterval{5000};
    // Ticks the watchdog keeps running after a wake even with nothing else to watch.
    static constexpr int wakeSettleTicks = 2;
    // How long a healthy tap has to deliver a key-up the key state already shows.
    static constexpr std::chrono::milliseconds releaseGrace{500};
    // A jump of the time asleep at least this long between two key events is a sleep.
    static constexpr std::chrono::seconds sleepGap{1};

    static std::shared_ptr<HotkeyMonitor> create(HotkeyConfig config, std::shared_ptr<HotkeyEventTap> tap,
                                                 std::shared_ptr<HotkeyKeyStateReading> keyState,
                                                 Environment environment);
    static std::shared_ptr<HotkeyMonitor> create(HotkeyConfig config, std::shared_ptr<HotkeyEventTap> tap,
                                                 std::shared_ptr<HotkeyKeyStateReading> keyState) {
        return create(std::move(config), std::move(tap), std::move(keyState), Environment{});
    }

    std::function<void()> onPress;
    std::function<void()> onRelease;
    std::function<void()> onPressEarly;
    std::function<void()> onReleaseEarly;
    std::function<void(const HotkeyPressState&)> onStateChange;
    // Reported by the tap's self-repair; set by the composition root.
    std::function<void(bool)> onTapHealthChange;
    // A press of the chord refused because other modifiers were held too:
    // those others, never empty (only part of the chord down yet is no
    // refusal to tell). Main thread.
    std::function<void(const ModifierSet&)> onPressRejected;

    void setOnPress(std::function<void()> callback) override { onPress = std::move(callback); }
    void setOnRelease(std::function<void()> callback) override { onRelease = std::move(callback); }
    std::optional<Instant> lastPressAt() const override { return lastPressAt_; }
    std::optional<Instant> lastReleaseAt() const override { return lastReleaseAt_; }

    // Installs the tap; fails with tapCreateFailed when no keyboard can be read.
    std::expected<void, HotkeyError> start();
    // Uninstalls the tap and releases a held chord through the callbacks.
    void stop();
    // Takes a new chord; when the tap is installed and the held keys make it
    // up, reports a press at once. Never fails.
    std::expected<void, HotkeyError> reconfigure(const HotkeyConfig& config);

    bool isPaused() const;
    void setPaused(bool paused);
    bool isRunning() const { return isRunning_; }
    // Successful reinstalls since construction (main thread).
    int reinstallCount() const { return reinstallCount_; }

    // The tap's handler: one matcher step for an event, answering `consume`.
    bool handle(const HotkeyTapSignal& signal);

private:
    HotkeyMonitor(HotkeyConfig config, std::shared_ptr<HotkeyEventTap> tap,
                  std::shared_ptr<HotkeyKeyStateReading> keyState, Environment environment);

    HotkeyEventTap::Handler makeHandler();
    template <class Step>
    HotkeyMatcher::Outcome updateMatcher(bool notify, const QString& trigger, Step&& step);
    void emitOutcome(const HotkeyMatcher::Outcome& outcome, const HotkeyPressState& snapshot);
    static void log(const HotkeyMatcher::Outcome& outcome, const QString& trigger);

    void startWatchdog();
    void stopWatchdog();
    void watchdogTick();
    // Whether the watchdog has anything to watch (main thread).
    bool needsWatch() const;
    // Starts the watchdog when it has something to watch and is not running.
    void watchWhileNeeded();
    // Whether the matcher holds a key whose key-up could be lost. Caps lock
    // on is a lock state with no key-up to lose; it counts only as part of a
    // chord that is pressed.
    static bool holdsKeys(const HotkeyMatcher& matcher);
    // Input thread: tells a sleep from the clocks when no wake source can.
    void noticeSleepAtKeyEvent();
    void reinstallTap();
    void logReinstallFailure(HotkeyError error) const;
    void startWakeObserver();
    void stopWakeObserver();
    void handleWake();
    void resyncKeyState(const QString& reason);
    // Input thread, before a press of one of the chord's keys: held modifiers
    // the key state shows up are let go (their key-up went missing while
    // another program held the keyboard, say), so only what is down now
    // can refuse the press.
    void dropModifiersNotDown(const HotkeyMatcher::Event& event);
    // The modifier outside the chord that `event` presses, if it does.
    static std::optional<ModifierKey> otherModifierDown(const HotkeyMatcher& matcher,
                                                        const HotkeyMatcher::Event& event);
    // Whether `event` presses one of the chord's keys.
    static bool pressesChordKey(const HotkeyMatcher& matcher, const HotkeyMatcher::Event& event);
    // Whether the key state disagrees with the held keys (no change made).
    bool keyStateDisagrees() const;
    // What the key state holds of the modifiers and of the matcher's keys.
    std::pair<ModifierSet, std::optional<int>> readKeyState(const HotkeyMatcher& matcher) const;
    void startReleaseGrace();

    Environment environment_;
    mutable std::mutex matcherLock_;
    HotkeyMatcher matcher_;
    // holdsKeys(matcher_) after its latest step; read without the lock, from
    // the main thread while the key source's thread steps the matcher.
    std::atomic<bool> holdsKeys_{false};
    std::shared_ptr<HotkeyEventTap> tap_;
    std::shared_ptr<HotkeyKeyStateReading> keyState_;
    // Set on the main thread; the emergency quit's stop() reads it on its
    // own thread.
    std::atomic<bool> isRunning_{false};
    // Main thread only:
    std::unique_ptr<QObject> watchdog_;
    // Runs while the watchdog waits for the tap to deliver what the key state shows.
    std::unique_ptr<QObject> releaseGrace_;
    std::unique_ptr<QObject> wakeObserver_;
    int settleTicksLeft_ = 0;
    // Written on the main thread at start and stop, read on the input thread.
    std::atomic<bool> watchesSleepClock_{false};
    std::atomic<std::int64_t> timeAsleepSeenNs_{0};
    int reinstallCount_ = 0;
    int consecutiveReinstallFailures_ = 0;
    bool isFailureReported_ = false;
    std::optional<Instant> lastPressAt_;
    std::optional<Instant> lastReleaseAt_;
};

} // namespace wf
