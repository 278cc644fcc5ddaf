#include "Hotkey/HotkeyMonitor.h"
#include "Hotkey/KeyEventTranslator.h"
#include "Hotkey/LinuxKeyCodes.h"
#include "Hotkey/SystemHotkeyEventTap.h"
#include "support/EventLog.h"

#include <QPointer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <set>
#include <thread>

namespace wf {
namespace {

// A system wake notice the test fires by hand.
class ManualWakeSource final : public SystemWakeSource {
public:
    bool available = true; // false: no system bus
    std::unique_ptr<QObject> observe(std::function<void()> onWake) override {
        if (!available) {
            return nullptr;
        }
        this->onWake = std::move(onWake);
        auto registration = std::make_unique<QObject>();
        registrations.push_back(registration.get());
        return registration;
    }
    std::function<void()> onWake;
    std::vector<QPointer<QObject>> registrations;
};

// A key source whose events the test replays, as input_event records, on an
// input thread of its own.
class ScriptedKeySource final : public KeyEventSource {
public:
    bool failStart = false;
    std::set<std::uint16_t> keysDown;
    bool capsLock = false;
    bool delivering = true; // false: the source went quiet (device gone, display lost)
    int starts = 0;
    int enableCalls = 0;

    std::expected<void, QString> start(EventHandler onEvent, LostHandler onLost) override {
        if (failStart) {
            return std::unexpected(QStringLiteral("no readable keyboard device"));
        }
        ++starts;
        onEvent_ = std::move(onEvent);
        onLost_ = std::move(onLost);
        running_ = true;
        delivering = true;
        return {};
    }
    void stop() override {
        running_ = false;
        onEvent_ = {};
    }
    bool isRunning() const override { return running_; }
    bool isEnabled() const override { return running_ && delivering; }
    void setEnabled(bool) override { ++enableCalls; }
    bool isKeyDown(std::uint16_t code) const override {
        ++keyStateReads;
        return keysDown.contains(code);
    }
    bool isCapsLockOn() const override {
        ++keyStateReads;
        return capsLock;
    }
    // Each one a round trip to the display server or the kernel.
    mutable int keyStateReads = 0;

    // Replays the records on a fresh thread, as the evdev reader would: only
    // EV_KEY records reach the tap. The key state follows each record before
    // the tap hears of it, as the kernel's or the X server's does; a test
    // that loses a key-up changes `keysDown` afterwards.
    std::thread::id replay(const std::vector<input_event>& records) {
        std::thread::id inputThread;
        std::thread([&] {
            inputThread = std::this_thread::get_id();
            for (const input_event& record : records) {
                if (record.type != EV_KEY) {
                    continue;
                }
                if (record.value == 0) {
                    keysDown.erase(record.code);
                } else {
                    keysDown.insert(record.code);
                }
                if (onEvent_) {
                    onEvent_(RawKeyEvent{record.code, record.value});
                }
            }
        }).join();
        return inputThread;
    }

    // Reports, on the input thread, that the source stopped delivering.
    void lose(const QString& reason) {
        std::thread([&] {
            if (onLost_) {
                onLost_(reason);
            }
        }).join();
    }

private:
    EventHandler onEvent_;
    LostHandler onLost_;
    bool running_ = false;
};

input_event key(std::uint16_t code, std::int32_t value) {
    input_event event{};
    event.type = EV_KEY;
    event.code = code;
    event.value = value;
    return event;
}

input_event syn() {
    input_event event{};
    event.type = EV_SYN;
    return event;
}

class HotkeyMonitorTest : public ::testing::Test {
protected:
    void build(const HotkeyConfig& config) {
        HotkeyMonitor::Environment environment;
        environment.mainQueue = [this](MainThread::Task task) {
            std::lock_guard guard(mutex);
            mainTasks.push_back(std::move(task));
        };
        environment.now = [this] {
            return std::chrono::steady_clock::time_point(std::chrono::seconds(++ticks));
        };
        environment.startTimer = [this](std::chrono::milliseconds period, std::function<void()> tick) {
            auto timer = std::make_unique<QObject>();
            if (period == HotkeyMonitor::releaseGrace) {
                graceTick = std::move(tick);
                graceTimer = timer.get();
                return timer;
            }
            timerPeriod = period;
            watchdogTick = std::move(tick);
            watchdogTimer = timer.get();
            return timer;
        };
        environment.wake = wake;
        environment.timeAsleep = [this] { return asleep.load(); };
        tap = std::make_shared<SystemHotkeyEventTap>(source);
        monitor =
            HotkeyMonitor::create(config, tap, std::make_shared<SystemHotkeyKeyState>(source), environment);
        monitor->onPressEarly = [this] { note("early-press"); };
        monitor->onReleaseEarly = [this] { note("early-release"); };
        monitor->onPress = [this] { note("press"); };
        monitor->onRelease = [this] { note("release"); };
        monitor->onStateChange = [this](const HotkeyPressState& state) {
            QStringList names;
            for (ModifierKey key : state.modifiers) {
                names << rawValue(key);
            }
            if (state.keycode) {
                names << QString::number(*state.keycode);
            }
            note("state{" + names.join(QLatin1Char(',')).toStdString() + "}");
        };
        monitor->onTapHealthChange = [this](bool healthy) { healthReports.push_back(healthy); };
        monitor->onPressRejected = [this](const ModifierSet& others) {
            QStringList names;
            for (ModifierKey key : others) {
                names << rawValue(key);
            }
            note("refused{" + names.join(QLatin1Char(',')).toStdString() + "}");
        };
    }

    // A new source and monitor for the next case of a table, started, with
    // the log read from here on.
    bool startAfresh(const HotkeyConfig& config) {
        source = std::make_shared<ScriptedKeySource>();
        build(config);
        log.clear();
        return monitor->start().has_value();
    }

    // Ticks of the 5 s watchdog, as its timer would run them: only while the
    // monitor keeps the timer.
    void tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(watchdogTimer) << "the watchdog is not running";
            watchdogTick();
        }
    }

    bool watching() const { return !watchdogTimer.isNull(); }

    // The end of the grace the watchdog gives the tap to deliver a key-up the
    // key state already shows.
    void endGrace() {
        ASSERT_TRUE(graceTimer) << "no grace is running";
        graceTick();
        EXPECT_FALSE(graceTimer) << "the grace is a single wait";
    }

    std::vector<QString> messages(const QString& event) const {
        std::vector<QString> texts;
        for (const auto& record : log.withEvent(event)) {
            texts.push_back(record.value(QStringLiteral("message")).toString());
        }
        return texts;
    }

    void note(const std::string& what) {
        std::lock_guard guard(mutex);
        timeline.push_back(what);
        threads.push_back(std::this_thread::get_id());
    }

    // Runs the queued main-thread work; returns the notes it added.
    std::vector<std::string> runMain() {
        std::vector<MainThread::Task> tasks;
        {
            std::lock_guard guard(mutex);
            tasks.swap(mainTasks);
        }
        const std::size_t before = timeline.size();
        for (auto& task : tasks) {
            task();
        }
        return {timeline.begin() + static_cast<std::ptrdiff_t>(before), timeline.end()};
    }

    test::EventLog log;
    std::shared_ptr<ScriptedKeySource> source = std::make_shared<ScriptedKeySource>();
    std::shared_ptr<SystemHotkeyEventTap> tap;
    std::shared_ptr<HotkeyMonitor> monitor;
    std::mutex mutex;
    std::vector<MainThread::Task> mainTasks;
    std::vector<std::string> timeline;
    std::vector<std::thread::id> threads;
    int ticks = 0;
    std::shared_ptr<ManualWakeSource> wake = std::make_shared<ManualWakeSource>();
    std::chrono::milliseconds timerPeriod{0};
    std::function<void()> watchdogTick;
    QPointer<QObject> watchdogTimer;
    std::function<void()> graceTick;
    QPointer<QObject> graceTimer;
    std::vector<bool> healthReports;
    std::atomic<std::chrono::nanoseconds> asleep{std::chrono::nanoseconds(0)};
};

TEST_F(HotkeyMonitorTest, RightAltPressAndReleaseReachTheInputThreadFirstThenTheMainQueue) {
    build(HotkeyConfig::defaultConfig());
    ASSERT_TRUE(monitor->start());
    const auto inputThread = source->replay(
        {key(KEY_RIGHTALT, 1), syn(), key(KEY_RIGHTALT, 2), syn(), key(KEY_RIGHTALT, 0), syn()});
    // Early callbacks ran on the input thread before any main-thread callback.
    ASSERT_EQ(timeline, (std::vector<std::string>{"early-press", "early-release"}));
    EXPECT_EQ(threads[0], inputThread);
    EXPECT_EQ(threads[1], inputThread);
    EXPECT_EQ(runMain(), (std::vector<std::string>{"state{rightOption}", "press", "state{}", "release"}));
    ASSERT_TRUE(monitor->lastPressAt() && monitor->lastReleaseAt());
    EXPECT_LT(*monitor->lastPressAt(), *monitor->lastReleaseAt());

    const auto presses = log.withEvent(QStringLiteral("hotkey.press"));
    const auto releases = log.withEvent(QStringLiteral("hotkey.release"));
    ASSERT_EQ(presses.size(), 1U);
    ASSERT_EQ(releases.size(), 1U);
    for (const auto& record : {presses[0], releases[0]}) {
        const auto meta = record.value(QStringLiteral("meta")).toObject();
        EXPECT_EQ(meta.value(QStringLiteral("trigger")).toString(), QStringLiteral("flagsChanged"));
        EXPECT_EQ(meta.value(QStringLiteral("mainThread")).toString(), QStringLiteral("false"));
    }
}

TEST_F(HotkeyMonitorTest, PressAndReleaseStrictlyAlternateOverAMixedSequence) {
    build(HotkeyConfig{{ModifierKey::leftCtrl}, 49}); // left Ctrl + space
    ASSERT_TRUE(monitor->start());
    source->replay({key(KEY_LEFTCTRL, 1), key(KEY_SPACE, 1), key(KEY_SPACE, 2), key(KEY_SPACE, 0),
                    key(KEY_SPACE, 1), key(KEY_A, 1), key(KEY_SPACE, 0), key(KEY_A, 0), key(KEY_SPACE, 1),
                    key(KEY_LEFTCTRL, 0), key(KEY_SPACE, 0), key(KEY_LEFTSHIFT, 1), key(KEY_LEFTCTRL, 1),
                    key(KEY_SPACE, 1), key(KEY_SPACE, 0), key(KEY_LEFTSHIFT, 0), key(KEY_LEFTCTRL, 0)});
    const auto notes = runMain();
    std::vector<std::string> transitions;
    for (const auto& note : notes) {
        if (note == "press" || note == "release") {
            transitions.push_back(note);
        }
    }
    EXPECT_EQ(transitions,
              (std::vector<std::string>{"press", "release", "press", "release", "press", "release"}));
    // Left Ctrl was pressed while Shift was held: not the chord.
    const auto rejected = log.withEvent(QStringLiteral("hotkey.press.rejected"));
    ASSERT_FALSE(rejected.empty());
    EXPECT_EQ(
        rejected.back().value(QStringLiteral("meta")).toObject().value(QStringLiteral("held")).toString(),
        QStringLiteral("leftCtrl,leftShift"));
}

TEST_F(HotkeyMonitorTest, RejectedPressLogsTheHeldModifiersSorted) {
    build(HotkeyConfig::defaultConfig());
    ASSERT_TRUE(monitor->start());
    source->replay({key(KEY_LEFTSHIFT, 1), key(KEY_RIGHTALT, 1)});
    // The refusal names only the keys that are not the chord's, for the pill.
    EXPECT_EQ(runMain(), (std::vector<std::string>{"state{leftShift}", "state{leftShift,rightOption}",
                                                   "refused{leftShift}"}));
    const auto rejected = log.withEvent(QStringLiteral("hotkey.press.rejected"));
    ASSERT_EQ(rejected.size(), 1U);
    EXPECT_EQ(rejected[0].value(QStringLiteral("level")).toString(), QStringLiteral("warning"));
    EXPECT_EQ(rejected[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("held")).toString(),
              QStringLiteral("leftShift,rightOption"));
    EXPECT_TRUE(log.withEvent(QStringLiteral("hotkey.press")).empty());
}

// A modifier whose key-up the tap never heard (another program held the
// keyboard while it went up, as a window manager does for Alt+F4) refuses
// no press: the key state is asked at each press of the chord's keys. A
// modifier that is really down still refuses it, and only part of the
// chord down yet is no refusal to tell.
TEST_F(HotkeyMonitorTest, OnlyModifiersDownAtThePressCanRefuseIt) {
    struct Case {
        const char* name;
        HotkeyConfig config;
        std::vector<input_event> before;
        std::set<std::uint16_t> lostKeyUps;
        std::vector<input_event> press;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"Alt of Alt+F4 let go unheard",
         HotkeyConfig::defaultConfig(),
         {key(KEY_LEFTALT, 1), key(KEY_F4, 1), key(KEY_F4, 0)},
         {KEY_LEFTALT},
         {key(KEY_RIGHTALT, 1)},
         {"state{rightOption}", "press"}},
        {"Ctrl + Space with a Shift let go unheard",
         HotkeyConfig{{ModifierKey::leftCtrl}, 49},
         {key(KEY_LEFTSHIFT, 1)},
         {KEY_LEFTSHIFT},
         {key(KEY_LEFTCTRL, 1), key(KEY_SPACE, 1)},
         {"state{leftCtrl}", "state{leftCtrl,49}", "press"}},
        {"Shift really held",
         HotkeyConfig::defaultConfig(),
         {key(KEY_LEFTSHIFT, 1)},
         {},
         {key(KEY_RIGHTALT, 1)},
         {"state{leftShift,rightOption}", "refused{leftShift}"}},
        {"the first of two chord modifiers",
         HotkeyConfig{{ModifierKey::leftCtrl, ModifierKey::rightOption}, std::nullopt},
         {},
         {},
         {key(KEY_LEFTCTRL, 1)},
         {"state{leftCtrl}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(startAfresh(c.config));
        source->replay(c.before);
        for (std::uint16_t code : c.lostKeyUps) {
            source->keysDown.erase(code);
        }
        runMain();
        timeline.clear();
        source->replay(c.press);
        // The unheard key-up is corrected first, on its own.
        std::vector<std::string> notes = runMain();
        if (!c.lostKeyUps.empty()) {
            ASSERT_FALSE(notes.empty());
            notes.erase(notes.begin());
        }
        EXPECT_EQ(notes, c.notes);
        EXPECT_EQ(log.withEvent(QStringLiteral("hotkey.press")).size(), c.notes.back() == "press" ? 1U : 0U);
        monitor->stop();
    }
}

// Key orders recorded while a chord is held: other modifiers go down and up
// beside it, above all those of this program's own paste (the previous
// dictation's Ctrl+V reaches the key source as key events of its own while
// the next dictation is held). The hold stays one press and one release, the
// release at its own key's key-up; a modifier held before the press still
// refuses it.
TEST_F(HotkeyMonitorTest, OtherModifiersBesideAHeldChordKeepItOneHold) {
    struct Case {
        const char* name;
        HotkeyConfig config;
        std::vector<input_event> keys;
        // "press@3": the press was told after keys[3]
        std::vector<std::string> transitions;
        std::vector<std::string> beside; // modifiers logged as down beside the hold
    };
    const HotkeyConfig ctrlSpace{{ModifierKey::leftCtrl}, 49};
    const HotkeyConfig rightCtrlAlt{{ModifierKey::rightCtrl, ModifierKey::rightOption}, std::nullopt};
    const Case cases[] = {
        {"Ctrl+V pasted during the hold",
         HotkeyConfig::defaultConfig(),
         {key(KEY_RIGHTALT, 1), key(KEY_LEFTCTRL, 1), key(KEY_V, 1), key(KEY_V, 0), key(KEY_LEFTCTRL, 0),
          key(KEY_RIGHTALT, 0)},
         {"press@0", "release@5"},
         {"leftCtrl"}},
        {"Ctrl+Shift+V pasted during the hold",
         HotkeyConfig::defaultConfig(),
         {key(KEY_RIGHTALT, 1), key(KEY_LEFTCTRL, 1), key(KEY_LEFTSHIFT, 1), key(KEY_V, 1), key(KEY_V, 0),
          key(KEY_LEFTSHIFT, 0), key(KEY_LEFTCTRL, 0), key(KEY_RIGHTALT, 0)},
         {"press@0", "release@7"},
         {"leftCtrl", "leftShift"}},
        {"Shift+Insert pasted during the hold",
         HotkeyConfig::defaultConfig(),
         {key(KEY_RIGHTALT, 1), key(KEY_LEFTSHIFT, 1), key(KEY_INSERT, 1), key(KEY_INSERT, 0),
          key(KEY_LEFTSHIFT, 0), key(KEY_RIGHTALT, 0)},
         {"press@0", "release@5"},
         {"leftShift"}},
        {"the paste's Ctrl still down when the chord is let go",
         HotkeyConfig::defaultConfig(),
         {key(KEY_RIGHTALT, 1), key(KEY_LEFTCTRL, 1), key(KEY_RIGHTALT, 0), key(KEY_LEFTCTRL, 0)},
         {"press@0", "release@2"},
         {"leftCtrl"}},
        {"a chord of two modifiers, Ctrl+V between",
         rightCtrlAlt,
         {key(KEY_RIGHTCTRL, 1), key(KEY_RIGHTALT, 1), key(KEY_LEFTCTRL, 1), key(KEY_V, 1), key(KEY_V, 0),
          key(KEY_LEFTCTRL, 0), key(KEY_RIGHTCTRL, 0), key(KEY_RIGHTALT, 0)},
         {"press@1", "release@6"},
         {"leftCtrl"}},
        {"Ctrl + Space, a Shift beside",
         ctrlSpace,
         {key(KEY_LEFTCTRL, 1), key(KEY_SPACE, 1), key(KEY_LEFTSHIFT, 1), key(KEY_LEFTSHIFT, 0),
          key(KEY_SPACE, 0), key(KEY_LEFTCTRL, 0)},
         {"press@1", "release@4"},
         {"leftShift"}},
        {"a Shift held before the press refuses it",
         HotkeyConfig::defaultConfig(),
         {key(KEY_LEFTSHIFT, 1), key(KEY_RIGHTALT, 1), key(KEY_RIGHTALT, 0), key(KEY_LEFTSHIFT, 0)},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(startAfresh(c.config));
        std::vector<std::string> transitions;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            source->replay({c.keys[i]});
            for (const std::string& note : runMain()) {
                if (note == "press" || note == "release") {
                    transitions.push_back(note + "@" + std::to_string(i));
                }
            }
        }
        EXPECT_EQ(transitions, c.transitions);
        std::vector<std::string> beside;
        for (const auto& record : log.withEvent(QStringLiteral("hotkey.hold.modifierBeside"))) {
            beside.push_back(test::EventLog::meta(record, QStringLiteral("modifier")).toStdString());
        }
        EXPECT_EQ(beside, c.beside);
        EXPECT_EQ(log.withEvent(QStringLiteral("hotkey.press")).size(), c.transitions.size() / 2);
        EXPECT_EQ(log.withEvent(QStringLiteral("hotkey.release")).size(), c.transitions.size() / 2);
        monitor->stop();
    }
}

TEST_F(HotkeyMonitorTest, OrdinaryTypingOnlyChangesState) {
    build(HotkeyConfig::defaultConfig());
    ASSERT_TRUE(monitor->start());
    source->replay({key(KEY_A, 1), key(KEY_A, 0)});
    EXPECT_EQ(runMain(), (std::vector<std::string>{"state{0}", "state{}"}));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(HotkeyMonitorTest, StopReleasesAHeldChordOnTheCallingThread) {
    build(HotkeyConfig::defaultConfig());
    ASSERT_TRUE(monitor->start());
    source->replay({key(KEY_RIGHTALT, 1)});
    runMain();
    timeline.clear();
    threads.clear();
    monitor->stop();
    EXPECT_FALSE(tap->isInstalled());
    ASSERT_EQ(timeline, (std::vector<std::string>{"early-release"}));
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    EXPECT_EQ(runMain(), (std::vector<std::string>{"state{}", "release"}));
    const auto releases = log.withEvent(QStringLiteral("hotkey.release"));
    ASSERT_EQ(releases.size(), 1U);
    EXPECT_EQ(
        releases[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("trigger")).toString(),
        QStringLiteral("lifecycle"));

    // Stopping again with nothing held only reports the empty state.
    log.clear();
    monitor->stop();
    EXPECT_EQ(runMain(), (std::vector<std::string>{"state{}"}));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(HotkeyMonitorTest, ReconfigureBeforeStartIsSilentAndAfterwardsPressesAtOnce) {
    build(HotkeyConfig::defaultConfig());
    ASSERT_TRUE(monitor->reconfigure(HotkeyConfig{{ModifierKey::leftOption}, std::nullopt}));
    EXPECT_TRUE(runMain().empty());
    ASSERT_TRUE(monitor->start());
    source->replay({key(KEY_LEFTALT, 1), key(KEY_LEFTALT, 0), key(KEY_LEFTCTRL, 1)});
    EXPECT_EQ(runMain(), (std::vector<std::string>{"state{leftOption}", "press", "state{}", "release",
                                                   "state{leftCtrl}"}));
    timeline.clear();
    ASSERT_TRUE(monitor->reconfigure(HotkeyConfig{{ModifierKey::leftCtrl}, std::nullopt}));
    EXPECT_EQ(timeline, (std::vector<std::string>{"early-press"}));
    EXPECT_EQ(runMain(), (std::vector<std::string>{"press"})); // no state change
}

TEST_F(HotkeyMonitorTest, PausedChordOnlyChangesState) {
    build(HotkeyConfig::defaultConfig());
    ASSERT_TRUE(monitor->start());
    monitor->setPaused(true);
    EXPECT_TRUE(monitor->isPaused());
    source->replay({key(KEY_RIGHTALT, 1), key(KEY_RIGHTALT, 0)});
    EXPECT_EQ(runMain(), (std::vector<std::string>{"state{rightOption}", "state{}"}));
}

TEST_F(HotkeyMonitorTest, StartFailsWithoutAReadableKeyboard) {
    source->failStart = true;
    build(HotkeyConfig::defaultConfig());
    const auto started = monitor->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), HotkeyError::tapCreateFailed);
    EXPECT_FALSE(tap->isInstalled());
    EXPECT_FALSE(monitor->isRunning());
}

TEST_F(HotkeyMonitorTest, WatchdogRetriesALostTapAndReportsItsHealthOnce) {
    build(HotkeyConfig::defaultConfig());
    ASSERT_TRUE(monitor->start());
    EXPECT_FALSE(watching()); // a healthy tap with nothing held needs no watch

    // The display connection is gone and cannot be opened again.
    source->delivering = false;
    source->failStart = true;
    source->lose(QStringLiteral("display connection lost"));
    runMain();
    ASSERT_TRUE(watching());
    EXPECT_EQ(timerPeriod, std::chrono::milliseconds(5000));
    tick();
    EXPECT_TRUE(healthReports.empty()); // one failure is not reported
    tick();
    EXPECT_EQ(healthReports, std::vector<bool>{false});
    tick(59); // failures 3 to 61
    EXPECT_EQ(healthReports, std::vector<bool>{false});
    EXPECT_EQ(messages(QStringLiteral("hotkey.tap.reinstallFailed")),
              (std::vector<QString>{QStringLiteral("tap reinstall failed (1x): tapCreateFailed"),
                                    QStringLiteral("tap reinstall failed (61x): tapCreateFailed")}));
    EXPECT_EQ(log.withEvent(QStringLiteral("hotkey.tap.reinstallFailed"))[0]
                  .value(QStringLiteral("level"))
                  .toString(),
              QStringLiteral("error"));

    source->failStart = false;
    tick();
    EXPECT_EQ(healthReports, (std::vector<bool>{false, true}));
    EXPECT_EQ(monitor->reinstallCount(), 1);
    EXPECT_TRUE(tap->isInstalled());
    EXPECT_FALSE(watching()); // healthy again: the watchdog ended itself
}

TEST_F(HotkeyMonitorTest, OneFailedReinstallFollowedByASuccessReportsNothing) {
    build(HotkeyConfig::defaultConfig());
    ASSERT_TRUE(monitor->start());
    const auto loseForGood = [this] {
        source->delivering = false;
        source->failStart = true;
        source->lose(QStringLiteral("display connection lost"));
        runMain();
    };
    loseForGood();
    tick();
    source->failStart = false;
    tick();
    EXPECT_TRUE(healthReports.empty());
    EXPECT_EQ(monitor->reinstallCount(), 1);
    // The count of failures starts again after a success.
    loseForGood();
    tick();
    EXPECT_TRUE(healthReports.empty());
    EXPECT_EQ(messages(QStringLiteral("hotkey.tap.reinstallFailed")).size(), 2U);
}

TEST_F(HotkeyMonitorTest, AfterStopNoTickOrWakeReinstalls) {
    build(HotkeyConfig::defaultConfig());
    ASSERT_TRUE(monitor->start());
    source->replay({key(KEY_RIGHTALT, 1)}); // a held chord keeps the watchdog running
    runMain();
    ASSERT_TRUE(watching());
    ASSERT_EQ(wake->registrations.size(), 1U);
    monitor->stop();
    runMain();
    EXPECT_FALSE(watching());             // the timer is gone …
    EXPECT_FALSE(wake->registrations[0]); // … and so is the wake registration
    // A tick or wake that was already on its way finds the monitor stopped.
    watchdogTick();
    wake->onWake();
    runMain();
    EXPECT_EQ(source->starts, 1);
    EXPECT_FALSE(tap->isInstalled());
    EXPECT_EQ(monitor->reinstallCount(), 0);
    EXPECT_FALSE(watching());
}

TEST_F(HotkeyMonitorTest, ALostKeyUpIsReleasedAfterTheGraceFollowingATick) {
    struct Case {
        const char* name;
        HotkeyConfig config;
        std::vector<input_event> held;
        std::set<std::uint16_t> stillDown; // what the key state reports afterwards
    };
    const Case cases[] = {
        {"right Alt", HotkeyConfig::defaultConfig(), {key(KEY_RIGHTALT, 1)}, {}},
        // Ctrl + Space: Space went up unseen while Ctrl is still held.
        {"Ctrl + Space, Space lost",
         HotkeyConfig{{ModifierKey::leftCtrl}, 49},
         {key(KEY_LEFTCTRL, 1), key(KEY_SPACE, 1)},
         {KEY_LEFTCTRL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(startAfresh(c.config));
        source->replay(c.held);
        source->keysDown = c.stillDown;
        runMain();
        timeline.clear();
        threads.clear();

        // The tick only notices; the key-up may still be on its way to the tap.
        tick();
        EXPECT_TRUE(timeline.empty());
        EXPECT_TRUE(runMain().empty());
        EXPECT_TRUE(log.withEvent(QStringLiteral("hotkey.resync.release")).empty());

        // Still up after the grace, and the tap saw nothing: it was lost. The
        // release goes through the normal callbacks, early on the timer's thread.
        const int reads = source->keyStateReads;
        endGrace();
        EXPECT_GT(source->keyStateReads, reads); // read again, not taken from the tick
        ASSERT_EQ(timeline, (std::vector<std::string>{"early-release"}));
        EXPECT_EQ(threads[0], std::this_thread::get_id());
        const auto notes = runMain();
        ASSERT_EQ(notes.size(), 2U);
        EXPECT_EQ(notes[1], "release");
        EXPECT_EQ(messages(QStringLiteral("hotkey.resync.release")),
                  std::vector<QString>{QStringLiteral("release lost, restored from key state (watchdog)")});
        const auto releases = log.withEvent(QStringLiteral("hotkey.release"));
        ASSERT_EQ(releases.size(), 1U);
        EXPECT_EQ(
            releases[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("trigger")).toString(),
            QStringLiteral("resync"));

        // The watchdog goes on only while a key is still down.
        EXPECT_EQ(watching(), !c.stillDown.empty());
        monitor->stop();
    }
}

TEST_F(HotkeyMonitorTest, AKeyUpTheTapDeliversWithinTheGraceIsTheOnlyRelease) {
    struct Case {
        const char* name;
        std::vector<input_event> late; // what the tap reads after the tick
        std::set<std::uint16_t> downAtSecondRead;
        std::vector<std::string> notes; // on the main queue after the late events
    };
    const Case cases[] = {
        {"the key-up arrives", {key(KEY_RIGHTALT, 0)}, {}, {"state{}", "release"}},
        {"the key-up and a new press arrive",
         {key(KEY_RIGHTALT, 0), key(KEY_RIGHTALT, 1)},
         {KEY_RIGHTALT},
         {"state{}", "release", "state{rightOption}", "press"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(startAfresh(HotkeyConfig::defaultConfig()));
        source->replay({key(KEY_RIGHTALT, 1)});
        runMain();
        timeline.clear();

        // The display server has the key-up, the tap has not read it yet.
        source->keysDown.clear();
        tick();
        EXPECT_TRUE(timeline.empty());
        source->replay(c.late);
        source->keysDown = c.downAtSecondRead;
        EXPECT_EQ(runMain(), c.notes);
        endGrace();
        EXPECT_TRUE(runMain().empty());

        EXPECT_TRUE(log.withEvent(QStringLiteral("hotkey.resync.release")).empty());
        const auto releases = log.withEvent(QStringLiteral("hotkey.release"));
        ASSERT_EQ(releases.size(), 1U);
        EXPECT_EQ(
            releases[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("trigger")).toString(),
            QStringLiteral("flagsChanged"));
        monitor->stop();
    }
}

TEST_F(HotkeyMonitorTest, AStopDuringTheGraceEndsIt) {
    build(HotkeyConfig::defaultConfig());
    ASSERT_TRUE(monitor->start());
    source->replay({key(KEY_RIGHTALT, 1)});
    source->keysDown.clear(); // its key-up lost
    runMain();
    tick();
    ASSERT_TRUE(graceTimer);
    monitor->stop();
    EXPECT_FALSE(graceTimer);
    // A grace end already on its way finds the monitor stopped.
    runMain();
    graceTick();
    EXPECT_TRUE(log.withEvent(QStringLiteral("hotkey.resync.release")).empty());
}

TEST_F(HotkeyMonitorTest, TheWatchdogRunsOnlyWhileAKeyIsHeldOrTheTapIsLost) {
    enum class Tap { healthy, reEnabled, gone };
    struct Case {
        const char* name;
        std::vector<input_event> keys;
        std::set<std::uint16_t> held; // still down when the watchdog looks
        Tap tap;
        bool watches;
    };
    const Case cases[] = {
        {"nothing typed", {}, {}, Tap::healthy, false},
        {"the chord pressed and let go",
         {key(KEY_RIGHTALT, 1), key(KEY_RIGHTALT, 0)},
         {},
         Tap::healthy,
         false},
        {"typing that ended",
         {key(KEY_A, 1), key(KEY_A, 0), key(KEY_B, 1), key(KEY_B, 0)},
         {},
         Tap::healthy,
         false},
        // Caps lock on stays in the held set, but it has no key-up to lose.
        {"caps lock switched on",
         {key(KEY_CAPSLOCK, 1), key(KEY_CAPSLOCK, 0), key(KEY_LEFTSHIFT, 1), key(KEY_LEFTSHIFT, 0)},
         {},
         Tap::healthy,
         false},
        {"the source stopped and came back on", {}, {}, Tap::reEnabled, false},
        {"the chord held", {key(KEY_RIGHTALT, 1)}, {KEY_RIGHTALT}, Tap::healthy, true},
        {"another modifier held", {key(KEY_LEFTSHIFT, 1)}, {KEY_LEFTSHIFT}, Tap::healthy, true},
        {"a letter held", {key(KEY_A, 1)}, {KEY_A}, Tap::healthy, true},
        {"nothing held, the tap gone", {}, {}, Tap::gone, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source = std::make_shared<ScriptedKeySource>();
        build(HotkeyConfig::defaultConfig());
        ASSERT_TRUE(monitor->start());
        source->replay(c.keys);
        source->keysDown = c.held;
        if (c.tap != Tap::healthy) {
            source->delivering = c.tap == Tap::reEnabled;
            source->lose(QStringLiteral("display connection lost"));
        }
        runMain();
        ASSERT_EQ(watching(), c.watches);
        if (c.watches) {
            // A tick with something to watch looks at the key state; it goes on
            // while a key stays down, and a reinstalled tap needs no more.
            int reads = source->keyStateReads;
            tick();
            EXPECT_GT(source->keyStateReads, reads);
            EXPECT_EQ(watching(), !c.held.empty());
            // Everything let go: the next tick asks nothing and ends the watch.
            std::vector<input_event> ups;
            for (std::uint16_t code : c.held) {
                ups.push_back(key(code, 0));
            }
            source->replay(ups);
            source->keysDown.clear();
            runMain();
            if (watching()) {
                reads = source->keyStateReads;
                tick();
                EXPECT_EQ(source->keyStateReads, reads);
            }
            EXPECT_FALSE(watching());
        }
        EXPECT_EQ(monitor->reinstallCount(), c.tap == Tap::gone ? 1 : 0);
        EXPECT_TRUE(log.withEvent(QStringLiteral("hotkey.resync.release")).empty());
        monitor->stop();
    }
}

TEST_F(HotkeyMonitorTest, ADisabledTapIsReEnabledAndResyncedWithoutLosingAHeldChord) {
    build(HotkeyConfig::defaultConfig());
    ASSERT_TRUE(monitor->start());
    source->replay({key(KEY_RIGHTALT, 1)});
    source->keysDown = {KEY_RIGHTALT};
    runMain();
    timeline.clear();

    // Keys still down: re-enabled, nothing released.
    source->lose(QStringLiteral("read error"));
    EXPECT_EQ(source->enableCalls, 1);
    EXPECT_TRUE(timeline.empty());
    EXPECT_TRUE(runMain().empty());
    EXPECT_TRUE(log.withEvent(QStringLiteral("hotkey.resync.release")).empty());
    EXPECT_EQ(monitor->reinstallCount(), 0); // re-enabled, not reinstalled

    // The user let go while the tap was off.
    source->keysDown.clear();
    source->lose(QStringLiteral("read error"));
    EXPECT_EQ(timeline, std::vector<std::string>{"early-release"});
    EXPECT_EQ(runMain(), (std::vector<std::string>{"state{}", "release"}));
    EXPECT_EQ(messages(QStringLiteral("hotkey.resync.release")),
              std::vector<QString>{QStringLiteral("release lost, restored from key state (tap-disabled)")});
}

TEST_F(HotkeyMonitorTest, AWakeReinstallsEvenAHealthyTapAndResyncs) {
    build(HotkeyConfig::defaultConfig());
    ASSERT_TRUE(monitor->start());
    source->replay({key(KEY_RIGHTALT, 1)});
    source->keysDown.clear(); // let go while the machine slept
    runMain();
    ASSERT_TRUE(wake->onWake);
    wake->onWake();
    EXPECT_EQ(monitor->reinstallCount(), 1);
    EXPECT_EQ(source->starts, 2);
    EXPECT_TRUE(tap->isInstalled());
    EXPECT_EQ(runMain(), (std::vector<std::string>{"state{}", "release"})); // key went up during sleep
    EXPECT_EQ(messages(QStringLiteral("hotkey.resync.release")),
              std::vector<QString>{QStringLiteral("release lost, restored from key state (wake)")});
    wake->onWake();
    EXPECT_EQ(monitor->reinstallCount(), 2);
}

TEST_F(HotkeyMonitorTest, ASleepIsToldByLogindOrElseByTheClocksAtTheNextKeyEvent) {
    using namespace std::chrono_literals;
    for (const bool logind : {true, false}) {
        SCOPED_TRACE(logind ? "logind" : "no system bus");
        source = std::make_shared<ScriptedKeySource>();
        wake = std::make_shared<ManualWakeSource>();
        wake->available = logind;
        asleep = 5min; // slept before the start: not news
        build(HotkeyConfig::defaultConfig());
        ASSERT_TRUE(monitor->start());
        source->replay({key(KEY_A, 1), key(KEY_A, 0)});
        runMain();
        EXPECT_EQ(monitor->reinstallCount(), 0);
        EXPECT_FALSE(watching());

        asleep = 45min; // the machine slept
        if (logind) {
            wake->onWake();
        }
        source->replay({key(KEY_A, 1), key(KEY_A, 0)});
        runMain();
        EXPECT_EQ(monitor->reinstallCount(), 1);
        EXPECT_TRUE(tap->isInstalled());
        // The watchdog looks at the tap for a few ticks after a wake, then stops.
        tick(HotkeyMonitor::wakeSettleTicks);
        EXPECT_FALSE(watching());
        // The same sleep is not taken twice, and clock jitter is no sleep.
        asleep = 45min + 900ms;
        source->replay({key(KEY_B, 1), key(KEY_B, 0)});
        runMain();
        EXPECT_EQ(monitor->reinstallCount(), 1);
        monitor->stop();
    }
}

TEST_F(HotkeyMonitorTest, APausedMatcherIsCorrectedButNeverReleases) {
    build(HotkeyConfig::defaultConfig());
    ASSERT_TRUE(monitor->start());
    monitor->setPaused(true);
    source->replay({key(KEY_RIGHTALT, 1)});
    source->keysDown.clear(); // its key-up lost
    runMain();
    tick();
    endGrace();
    EXPECT_EQ(runMain(), std::vector<std::string>{"state{}"});
    EXPECT_TRUE(log.withEvent(QStringLiteral("hotkey.resync.release")).empty());
}

TEST(KeyEventTranslatorTest, ModifiersBecomeFlagChangesAndKeysChordCodes) {
    KeyEventTranslator translator;
    using Event = HotkeyMatcher::Event;
    const std::vector<std::pair<RawKeyEvent, std::optional<Event>>> cases{
        {{KEY_RIGHTALT, 1}, Event::flagsChanged(61, 0x40)},
        {{KEY_RIGHTALT, 2}, std::nullopt}, // modifier repeat
        {{KEY_LEFTSHIFT, 1}, Event::flagsChanged(56, 0x42)},
        {{KEY_CAPSLOCK, 1}, Event::flagsChanged(57, 0x10042)}, // caps lock on
        {{KEY_CAPSLOCK, 0}, std::nullopt},
        {{KEY_RIGHTALT, 0}, Event::flagsChanged(61, 0x10002)},
        {{KEY_SPACE, 1}, Event::keyDown(49)},
        {{KEY_SPACE, 2}, Event::keyDown(49)}, // auto-repeat
        {{KEY_SPACE, 0}, Event::keyUp(49)},
        {{KEY_A, 1}, Event::keyDown(0)},
        {{KEY_CAPSLOCK, 1}, Event::flagsChanged(57, 0x2)}, // caps lock off
        {{KEY_PROG1, 1}, Event::keyDown(LinuxKeyCodes::unmappedBase + KEY_PROG1)},
    };
    for (const auto& [raw, expected] : cases) {
        EXPECT_EQ(translator.translate(raw), expected) << raw.code << "/" << raw.value;
    }
}

TEST(LinuxKeyCodesTest, ModifiersAndKeysRoundTrip) {
    EXPECT_EQ(LinuxKeyCodes::linuxCode(ModifierKey::rightOption), KEY_RIGHTALT);
    EXPECT_EQ(LinuxKeyCodes::linuxCode(ModifierKey::leftCmd), KEY_LEFTMETA);
    EXPECT_EQ(LinuxKeyCodes::linuxCode(ModifierKey::capsLock), KEY_CAPSLOCK);
    for (ModifierKey key : kAllModifierKeys) {
        EXPECT_EQ(LinuxKeyCodes::modifierForLinuxCode(LinuxKeyCodes::linuxCode(key)), key)
            << rawValue(key).toStdString();
    }
    for (std::uint16_t code = 1; code < 256; ++code) {
        EXPECT_EQ(LinuxKeyCodes::toLinuxCode(LinuxKeyCodes::toChordKeycode(code)), code) << code;
    }
    EXPECT_FALSE(LinuxKeyCodes::toLinuxCode(-1));
    EXPECT_FALSE(LinuxKeyCodes::toLinuxCode(52)); // no Mac key 52
}

TEST(LinuxKeyCodesTest, ChordNamesAsAPCKeyboardLabelsThem) {
    const auto chord = [](ModifierSet modifiers, std::optional<std::uint16_t> key = std::nullopt) {
        return HotkeyConfig{std::move(modifiers),
                            key ? std::optional<int>(LinuxKeyCodes::toChordKeycode(*key)) : std::nullopt};
    };
    const std::pair<HotkeyConfig, QString> cases[] = {
        {HotkeyConfig::defaultConfig(), QStringLiteral("rechte Alt")},
        {chord({ModifierKey::rightOption, ModifierKey::leftCtrl}), QStringLiteral("linke Strg + rechte Alt")},
        {chord({ModifierKey::leftCmd}, KEY_A), QStringLiteral("linke Super + A")},
        {chord({ModifierKey::leftCmd}, KEY_P), QStringLiteral("linke Super + P")},
        {chord({ModifierKey::leftCmd}, KEY_L), QStringLiteral("linke Super + L")},
        {chord({ModifierKey::leftCmd}, KEY_M), QStringLiteral("linke Super + M")},
        {chord({ModifierKey::rightCtrl}, KEY_0), QStringLiteral("rechte Strg + 0")},
        {chord({ModifierKey::rightCtrl}, KEY_SPACE), QStringLiteral("rechte Strg + Leertaste")},
        {chord({ModifierKey::fn}, KEY_F12), QStringLiteral("fn + F12")},
        {chord({ModifierKey::fn}, KEY_F13), QStringLiteral("fn + F13")},
        {chord({ModifierKey::fn}, KEY_LEFTBRACE), QStringLiteral("fn + Taste 26")},
        {HotkeyConfig{{ModifierKey::leftShift}, 52}, QStringLiteral("linke Umschalt + Taste 52")},
    };
    for (const auto& [config, expected] : cases) {
        EXPECT_EQ(LinuxKeyCodes::chordName(config), expected) << expected.toStdString();
    }
}

// The pill's notice of a refused press names the other keys held the way
// the chord is described everywhere: by word, never one key by its glyph
// beside the others by name.
TEST(LinuxKeyCodesTest, ARefusedPressNamesEveryModifierByWord) {
    EXPECT_EQ(LinuxKeyCodes::refusedPressNotice({ModifierKey::leftShift, ModifierKey::leftCtrl}),
              QStringLiteral("Nicht gestartet – zugleich gedrückt: linke Strg + linke Umschalt"));
    for (ModifierKey key : kAllModifierKeys) {
        const QString name = label(key);
        const bool byWord = std::ranges::all_of(
            name, [](QChar c) { return c.isLetter() || c == QLatin1Char(' ') || c == QLatin1Char('-'); });
        EXPECT_TRUE(byWord) << name.toStdString();
        EXPECT_TRUE(LinuxKeyCodes::refusedPressNotice({key}).endsWith(name)) << name.toStdString();
    }
}

TEST(SystemHotkeyKeyStateTest, AsksTheSourceInLinuxCodes) {
    auto source = std::make_shared<ScriptedKeySource>();
    source->keysDown = {KEY_RIGHTALT, KEY_SPACE};
    source->capsLock = true;
    SystemHotkeyKeyState state(source);
    EXPECT_TRUE(state.isModifierDown(ModifierKey::rightOption));
    EXPECT_FALSE(state.isModifierDown(ModifierKey::leftOption));
    EXPECT_TRUE(state.isModifierDown(ModifierKey::capsLock));
    EXPECT_TRUE(state.isKeyDown(49));
    EXPECT_FALSE(state.isKeyDown(0));
    EXPECT_FALSE(state.isKeyDown(1 << 30)); // from a hand-edited file
}

} // namespace
} // namespace wf
