// Under scripts/with-xvfb: the hotkey monitor on the XInput2 key source,
// held through XTest as a keyboard would hold it, with what a busy machine
// does beside it: an input thread that falls behind the X server, a watchdog
// that ticks meanwhile, this program's own paste of the previous dictation
// during the next hold, busy loops on the same processors.
#include "Desktop/KeyEventSource.h"
#include "Desktop/PasteKeystroke.h"
#include "Desktop/XTestKeys.h"
#include "Hotkey/HotkeyMonitor.h"
#include "Hotkey/SystemHotkeyEventTap.h"
#include "support/EventLog.h"
#include "support/MainThreadStandIn.h"

#include <QObject>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <mutex>
#include <optional>
#include <sched.h>
#include <thread>

using namespace std::chrono_literals;

namespace wf {
namespace {

// The X server's own record of right Alt, taken beside the monitor by a
// second client of raw key events.
class RawRightAltRecord {
public:
    RawRightAltRecord() {
        started_ = source_
                       ->start(
                           [this](const RawKeyEvent& event) {
                               if (event.code == KEY_RIGHTALT) {
                                   (event.value == 0 ? releases : event.value == 1 ? presses : repeats) += 1;
                               }
                           },
                           [](const QString&) {})
                       .has_value();
    }
    ~RawRightAltRecord() { source_->stop(); }
    bool started() const { return started_; }

    std::atomic<int> presses{0};
    std::atomic<int> releases{0};
    std::atomic<int> repeats{0};

private:
    std::unique_ptr<KeyEventSource> source_ = makeXInput2KeySource();
    bool started_ = false;
};

// The XInput2 key source, whose input thread the test can hold up before it
// hands an event on: the events behind it wait in the connection, as they do
// while the input thread is not scheduled on a busy machine.
class StallableKeySource final : public KeyEventSource {
public:
    std::expected<void, QString> start(EventHandler onEvent, LostHandler onLost) override {
        return inner_->start(
            [this, onEvent = std::move(onEvent)](const RawKeyEvent& event) {
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [this] { return !stalled_; });
                }
                onEvent(event);
                {
                    std::lock_guard guard(mutex_);
                    ++handedOn_;
                }
                changed_.notify_all();
            },
            std::move(onLost));
    }
    void stop() override {
        flow();
        inner_->stop();
    }
    bool isRunning() const override { return inner_->isRunning(); }
    bool isEnabled() const override { return inner_->isEnabled(); }
    void setEnabled(bool enabled) override { inner_->setEnabled(enabled); }
    bool isKeyDown(std::uint16_t code) const override { return inner_->isKeyDown(code); }
    bool isCapsLockOn() const override { return inner_->isCapsLockOn(); }

    void stall() {
        std::lock_guard guard(mutex_);
        stalled_ = true;
    }
    void flow() {
        {
            std::lock_guard guard(mutex_);
            stalled_ = false;
        }
        changed_.notify_all();
    }
    // Waits until `count` events have been handed on since the start.
    bool waitHandedOn(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return handedOn_ >= count; });
    }

private:
    std::unique_ptr<KeyEventSource> inner_ = makeXInput2KeySource();
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stalled_ = false;
    int handedOn_ = 0;
};

class NoWake final : public SystemWakeSource {
public:
    std::unique_ptr<QObject> observe(std::function<void()>) override { return std::make_unique<QObject>(); }
};

// The monitor with a main thread stood in for by the test's thread and
// watchdog timers the test runs by hand.
struct MonitorRig {
    explicit MonitorRig(std::shared_ptr<KeyEventSource> keySource) {
        HotkeyMonitor::Environment environment;
        environment.mainQueue = mainThread.executor();
        environment.wake = std::make_shared<NoWake>();
        environment.startTimer = [this](std::chrono::milliseconds period, std::function<void()> tick) {
            auto timer = std::make_unique<QObject>();
            if (period == HotkeyMonitor::releaseGrace) {
                graceTick = std::move(tick);
                graceTimer = timer.get();
            } else {
                watchdogTick = std::move(tick);
                watchdogTimer = timer.get();
            }
            return timer;
        };
        monitor = HotkeyMonitor::create(HotkeyConfig::defaultConfig(),
                                        std::make_shared<SystemHotkeyEventTap>(keySource),
                                        std::make_shared<SystemHotkeyKeyState>(keySource), environment);
        monitor->onPress = [this] {
            notes.emplace_back("press");
            pressedAt = *monitor->lastPressAt();
        };
        monitor->onRelease = [this] {
            notes.emplace_back("release");
            holds.push_back(*monitor->lastReleaseAt() - pressedAt);
        };
    }
    ~MonitorRig() {
        monitor->stop();
        mainThread.runPosted();
    }
    void runMain() { mainThread.runPosted(); }

    test::MainThreadStandIn mainThread; // outlives the monitor: its tasks are posted here
    std::shared_ptr<HotkeyMonitor> monitor;
    std::vector<std::string> notes; // main thread
    std::vector<std::chrono::steady_clock::duration> holds;
    HotkeyEmitting::Instant pressedAt;
    std::function<void()> watchdogTick;
    QPointer<QObject> watchdogTimer;
    std::function<void()> graceTick;
    QPointer<QObject> graceTimer;
};

// Orders recorded on a busy machine: the X server has a key-up (and maybe
// the next hold) while the input thread has not handed it on, and the
// watchdog ticks, or ends its grace, in between. The key state the watchdog
// asks is the X server's; a hold ends by the key-up the input thread hands
// on, never by a repair ahead of it.
TEST(HotkeyHoldX11Test, ARepairNeverEndsAHoldAheadOfItsQueuedKeyEvents) {
    enum class Step { down, up, stall, flow, tick, graceEnd, gui };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> notes;
    };
    using enum Step;
    const Case cases[] = {
        {"the key-up delivered late, after a tick and its grace",
         {down, flow, gui, stall, up, tick, graceEnd, gui, flow, gui},
         {"press", "release"}},
        {"a tick between a queued key-up and the next hold",
         {down, flow, gui, stall, up, down, tick, graceEnd, flow, gui},
         {"press", "release", "press"}},
        {"a tick while a key-up, a press and a key-up are queued",
         {down, flow, gui, stall, up, down, up, tick, graceEnd, gui, flow, gui},
         {"press", "release", "press", "release"}},
        {"a slow GUI: its grace ends in the next hold's queued key-up",
         {down, flow, gui, stall, up, tick, flow, down, flow, stall, up, graceEnd, gui, flow, gui},
         {"press", "release", "press", "release"}},
        {"a slow GUI: the second press not yet told when its key-up waits",
         {down, flow, gui, up, flow, gui, down, flow, stall, up, tick, graceEnd, flow, gui},
         {"press", "release", "press", "release"}},
    };
    ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, false)) << "run under scripts/with-xvfb";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::EventLog log;
        auto source = std::make_shared<StallableKeySource>();
        MonitorRig rig(source);
        ASSERT_TRUE(rig.monitor->start());
        int sent = 0;
        for (Step step : c.steps) {
            switch (step) {
            case down:
            case up:
                ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, step == down));
                ++sent;
                break;
            case stall:
                source->stall();
                break;
            case flow:
                source->flow();
                ASSERT_TRUE(source->waitHandedOn(sent));
                break;
            case tick:
                if (rig.watchdogTimer) {
                    rig.watchdogTick();
                }
                break;
            case graceEnd:
                if (rig.graceTimer) {
                    rig.graceTick();
                }
                break;
            case gui:
                rig.runMain();
                break;
            }
        }
        EXPECT_EQ(rig.notes, c.notes);
        EXPECT_TRUE(log.withEvent(QStringLiteral("hotkey.resync.release")).empty());
        for (const auto& release : log.withEvent(QStringLiteral("hotkey.release"))) {
            EXPECT_EQ(test::EventLog::meta(release, QStringLiteral("trigger")).toStdString(), "flagsChanged");
        }
        source->flow();
        ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, false));
    }
}

// Busy loops on every processor this process may use, until destroyed.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyLoops() {
        stop_ = true;
        for (auto& thread : threads_) {
            thread.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Keeps this process (and the threads it starts) on two of its processors.
class TwoProcessors {
public:
    TwoProcessors() {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t two;
        CPU_ZERO(&two);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        }
        sched_setaffinity(0, sizeof two, &two);
    }
    ~TwoProcessors() { sched_setaffinity(0, sizeof saved_, &saved_); }
    TwoProcessors(const TwoProcessors&) = delete;
    TwoProcessors& operator=(const TwoProcessors&) = delete;

private:
    cpu_set_t saved_{};
};

// Twenty holds of right Alt, 0.7 s each and 0.1 s apart, and in each the
// paste of the dictation before it (this program's XTest Ctrl+V), a quarter
// of a second into the hold, as it comes while the previous run finishes:
// twenty presses and twenty releases, each hold whole. Alone, and with four
// busy loops on the two processors the input thread runs on.
TEST(HotkeyHoldX11Test, TwentyHoldsWithAPasteInEachAreTwentyWholeHolds) {
    ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, false)) << "run under scripts/with-xvfb";
    constexpr int kHolds = 20;
    constexpr auto kHold = 700ms;
    constexpr auto kGap = 100ms;
    constexpr auto kPasteAfter = 255ms;
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "beside four busy loops" : "alone");
        std::optional<TwoProcessors> pinned;
        std::optional<BusyLoops> loops;
        if (busy) {
            pinned.emplace();
        }
        RawRightAltRecord raw;
        ASSERT_TRUE(raw.started());
        auto paste = makeXTestPasteKeystroke();
        ASSERT_TRUE(paste);
        auto source = std::shared_ptr<KeyEventSource>(makeXInput2KeySource());
        MonitorRig rig(source);
        ASSERT_TRUE(rig.monitor->start());
        if (busy) {
            loops.emplace(4);
        }
        // The test's thread plays the user and the GUI: the watchdog's timers
        // are run as they fall due.
        std::optional<std::chrono::steady_clock::time_point> graceDue;
        auto nextTick = std::chrono::steady_clock::now() + HotkeyMonitor::watchdogInterval;
        const auto waitRunningTimers = [&](std::chrono::steady_clock::duration length) {
            const auto until = std::chrono::steady_clock::now() + length;
            while (std::chrono::steady_clock::now() < until) {
                rig.runMain();
                const auto now = std::chrono::steady_clock::now();
                if (rig.graceTimer && !graceDue) {
                    graceDue = now + HotkeyMonitor::releaseGrace;
                }
                if (rig.graceTimer && graceDue && now >= *graceDue) {
                    graceDue.reset();
                    rig.graceTick();
                }
                if (!rig.graceTimer) {
                    graceDue.reset();
                }
                if (now >= nextTick) {
                    nextTick = now + HotkeyMonitor::watchdogInterval;
                    if (rig.watchdogTimer) {
                        rig.watchdogTick();
                    }
                }
                std::this_thread::sleep_for(5ms);
            }
        };
        for (int hold = 0; hold < kHolds; ++hold) {
            ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, true));
            waitRunningTimers(kPasteAfter);
            ASSERT_TRUE(paste->post(PasteShortcut::ctrlV));
            waitRunningTimers(kHold - kPasteAfter);
            ASSERT_TRUE(test::xtestKey(KEY_RIGHTALT, false));
            waitRunningTimers(kGap);
        }
        loops.reset();
        ASSERT_TRUE(rig.mainThread.runUntil([&] { return rig.notes.size() >= 2 * kHolds; }, 20s))
            << rig.notes.size() << " of " << 2 * kHolds;
        rig.runMain();
        EXPECT_EQ(raw.presses.load(), kHolds);
        EXPECT_EQ(raw.releases.load(), kHolds);
        EXPECT_EQ(raw.repeats.load(), 0);
        EXPECT_EQ(std::count(rig.notes.begin(), rig.notes.end(), "press"), kHolds);
        EXPECT_EQ(std::count(rig.notes.begin(), rig.notes.end(), "release"), kHolds);
        // No short tap: each hold is told as one, about as long as it was held.
        for (const auto length : rig.holds) {
            EXPECT_GE(length, kHold / 2);
        }
    }
}

} // namespace
} // namespace wf
