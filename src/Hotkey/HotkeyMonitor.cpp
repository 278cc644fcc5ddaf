/*
 * Connects the keyboard tap to the matcher and turns its outcomes into callbacks. Tap signals
 * arrive on the input thread, run through updateMatcher() under matcherLock_, and are queued from
 * there to the main thread, where the timers and wake handling also live. Since key-ups can get
 * lost, a watchdog compares the tracked keys with the real key state, but it ticks only while keys
 * are held, the tap is unhealthy or a wake is recent. Handlers, timers and queued tasks hold weak
 * pointers, so the monitor may go away before they run.
 */
#include "Hotkey/HotkeyMonitor.h"

#include "Logging/AppLog.h"

#include <QStringList>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace wf {

namespace {
constexpr auto hotkey = AppLog::Category::hotkey;

// The emergency quit stops the monitor from its own thread; a timer or bus
// receiver is then deleted by the thread it lives on.
void dropOnItsThread(std::unique_ptr<QObject>& object) {
    if (object && object->thread() != QThread::currentThread()) {
        // release() empties the pointer first, so the reset below does nothing in this case. The
        // deletion happens once the owning thread's event loop gets to it.
        object.release()->deleteLater();
    }
    object.reset();
}
} // namespace

// Fills in the environment functions the caller left empty. The monitor has to be owned by a
// shared_ptr, because its handlers are made with weak_from_this(), which would otherwise yield an
// empty pointer.
std::shared_ptr<HotkeyMonitor> HotkeyMonitor::create(HotkeyConfig config, std::shared_ptr<HotkeyEventTap> tap,
                                                     std::shared_ptr<HotkeyKeyStateReading> keyState,
                                                     Environment environment) {
    if (!environment.mainQueue) {
        environment.mainQueue = MainThread::executor();
    }
    if (!environment.now) {
        environment.now = [] { return std::chrono::steady_clock::now(); };
    }
    if (!environment.startTimer) {
        // The QTimer fires in the event loop of the thread that calls this, and destroying the
        // returned object stops it. That is how the watchdog and the release grace are ended.
        environment.startTimer = [](std::chrono::milliseconds period, std::function<void()> tick) {
            auto timer = std::make_unique<QTimer>();
            timer->setTimerType(Qt::PreciseTimer);
            timer->setInterval(period);
            QObject::connect(timer.get(), &QTimer::timeout, std::move(tick));
            timer->start();
            return std::unique_ptr<QObject>(std::move(timer));
        };
    }
    if (!environment.wake) {
        environment.wake = makeLogindWakeSource();
    }
    if (!environment.timeAsleep) {
        environment.timeAsleep = timeSpentAsleep;
    }
    return std::shared_ptr<HotkeyMonitor>(
        new HotkeyMonitor(std::move(config), std::move(tap), std::move(keyState), std::move(environment)));
}

HotkeyMonitor::HotkeyMonitor(HotkeyConfig config, std::shared_ptr<HotkeyEventTap> tap,
                             std::shared_ptr<HotkeyKeyStateReading> keyState, Environment environment)
    : environment_(std::move(environment))
    , matcher_(std::move(config))
    , tap_(std::move(tap))
    , keyState_(std::move(keyState)) {}

HotkeyEventTap::Handler HotkeyMonitor::makeHandler() {
    // A strong pointer here could keep the monitor alive through its own tap. Once the monitor is
    // gone the answer is false, and keys pass through untouched.
    std::weak_ptr<HotkeyMonitor> weakSelf = weak_from_this();
    return [weakSelf](const HotkeyTapSignal& signal) {
        auto self = weakSelf.lock();
        return self ? self->handle(signal) : false;
    };
}

std::expected<void, HotkeyError> HotkeyMonitor::start() {
    // The baseline is taken before the tap can deliver anything, so sleep from before the start is
    // not mistaken for a fresh wake.
    timeAsleepSeenNs_ = environment_.timeAsleep().count();
    // A failure here goes straight back to the caller: no wake observer or watchdog is started, so
    // nothing retries on its own.
    if (auto installed = tap_->install(makeHandler()); !installed) {
        return installed;
    }
    isRunning_ = true;
    startWakeObserver();
    // Nothing is held yet and the tap was just installed: the watchdog starts
    // with the first thing it has to watch.
    watchWhileNeeded();
    return {};
}

// isRunning_ goes down first, which turns wake and watchdog calls still in the queue into no-ops.
// The matcher is reset after the tap is uninstalled, and with notification, so a chord held at
// this moment still produces its release.
void HotkeyMonitor::stop() {
    isRunning_ = false;
    watchesSleepClock_ = false;
    stopWakeObserver();
    stopWatchdog();
    dropOnItsThread(releaseGrace_);
    tap_->uninstall();
    updateMatcher(true, QStringLiteral("lifecycle"), [](HotkeyMatcher& matcher) { return matcher.reset(); });
}

std::expected<void, HotkeyError> HotkeyMonitor::reconfigure(const HotkeyConfig& config) {
    // Without an installed tap the chord is swapped silently. With one, keys already held can
    // cause a press or release right away, and the callbacks must hear of it.
    const bool installed = tap_->isInstalled();
    updateMatcher(installed, QStringLiteral("lifecycle"),
                  [&config](HotkeyMatcher& matcher) { return matcher.reconfigure(config); });
    return {};
}

bool HotkeyMonitor::isPaused() const {
    std::lock_guard guard(matcherLock_);
    return matcher_.isPaused;
}

// Only sets the flag: no transition is evaluated and no callback runs. A hold in progress stays
// marked as matching until an event or resync after the pause.
void HotkeyMonitor::setPaused(bool paused) {
    std::lock_guard guard(matcherLock_);
    matcher_.isPaused = paused;
}

bool HotkeyMonitor::handle(const HotkeyTapSignal& signal) {
    if (const auto* event = std::get_if<HotkeyMatcher::Event>(&signal)) {
        // Both checks come before the event is processed. A modifier whose key-up was missed has
        // to be gone by then, or the exact comparison would refuse the press.
        noticeSleepAtKeyEvent();
        dropModifiersNotDown(*event);
        std::optional<ModifierKey> beside;
        const auto outcome = updateMatcher(true, event->logName(), [&](HotkeyMatcher& matcher) {
            const bool held = matcher.isMatching();
            auto step = matcher.process(*event);
            // Set only if the chord was held before and after this event, so neither a press nor a
            // release is reported as a modifier joining. The value is carried out of the lambda so
            // that the logging happens outside the lock.
            beside = held && matcher.isMatching() ? otherModifierDown(matcher, *event) : std::nullopt;
            return step;
        });
        if (beside) {
            // Said in the log: a paste of the dictation before (its Ctrl)
            // is the usual cause, and it must not end the hold.
            AppLog::emit(hotkey, AppLog::Level::info,
                         QStringLiteral("other modifier down beside the held chord, hold goes on (%1)")
                             .arg(rawValue(*beside)),
                         QStringLiteral("hotkey.hold.modifierBeside"),
                         {{QStringLiteral("modifier"), rawValue(*beside)}});
        }
        return outcome.consume;
    }
    // The source stopped delivering. Switch it back on at once; if it stays
    // off, the watchdog starts and its next tick reinstalls it.
    const auto& disabled = std::get<HotkeyTapDisabled>(signal);
    AppLog::systemLog(hotkey, AppLog::Level::error,
                      QStringLiteral("tap disabled (%1); re-enabling").arg(disabled.reason));
    tap_->setEnabled(true);
    // Read after the tap is switched on again. In the other order, a key released between the two
    // steps would be seen by neither.
    resyncKeyState(QStringLiteral("tap-disabled"));
    std::weak_ptr<HotkeyMonitor> weakSelf = weak_from_this();
    // This runs on the input thread, but the watchdog is a timer of the main thread and has to be
    // started there.
    environment_.mainQueue([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->watchWhileNeeded();
        }
    });
    return false;
}

// Stands in for a missing wake signal: a jump in the total time asleep since the last look counts
// as a wake. It runs for each key event, so the flag is tested before any clock is read.
void HotkeyMonitor::noticeSleepAtKeyEvent() {
    if (!watchesSleepClock_.load(std::memory_order_relaxed)) {
        return;
    }
    const std::int64_t asleep = environment_.timeAsleep().count();
    std::int64_t seen = timeAsleepSeenNs_.load();
    // The exchange lets only one caller report a given sleep: with 0 seen and 3600 s now, the
    // stored value becomes 3600 s and the next event finds a difference of 0. A gap below sleepGap
    // is not stored, so short sleeps add up until they reach it.
    if (asleep - seen < std::chrono::nanoseconds(sleepGap).count() ||
        !timeAsleepSeenNs_.compare_exchange_strong(seen, asleep)) {
        return;
    }
    std::weak_ptr<HotkeyMonitor> weakSelf = weak_from_this();
    environment_.mainQueue([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->handleWake();
        }
    });
}

void HotkeyMonitor::startWatchdog() {
    std::weak_ptr<HotkeyMonitor> weakSelf = weak_from_this();
    watchdog_ = environment_.startTimer(watchdogInterval, [weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->watchdogTick();
        }
    });
}

void HotkeyMonitor::stopWatchdog() {
    dropOnItsThread(watchdog_);
}

void HotkeyMonitor::watchdogTick() {
    if (!isRunning_) {
        return;
    }
    // Sampled before the reinstall. A tap that was broken at the start of the tick gets its key
    // state read below even if the reinstall succeeds, since events were lost in between.
    const bool healthy = tap_->isInstalled() && tap_->isEnabled();
    if (!healthy) {
        reinstallTap();
    }
    // A tap that stayed healthy has seen every key event: with no key held
    // there is no lost key-up to correct, so the tick asks the display server
    // nothing (each key-state read is a round trip). A key-up it has not seen
    // yet may still be on its way to it, so a disagreement is read again after
    // the grace before it counts as lost.
    if (!healthy) {
        // No grace here: events missed by a dead tap will not arrive late, so the key state is
        // applied at once.
        resyncKeyState(QStringLiteral("watchdog"));
    } else if (holdsKeys_ && !releaseGrace_ && keyStateDisagrees()) {
        startReleaseGrace();
    }
    // Counted down before needsWatch() is asked. With 1 left and nothing held, the count reaches 0
    // and the watchdog stops in this same tick.
    if (settleTicksLeft_ > 0) {
        --settleTicksLeft_;
    }
    // Ends this very timer (Qt allows a timer's deletion from its own timeout).
    if (!needsWatch()) {
        stopWatchdog();
    }
}

bool HotkeyMonitor::needsWatch() const {
    return !(tap_->isInstalled() && tap_->isEnabled()) || holdsKeys_ || settleTicksLeft_ > 0;
}

// Can be called at any time on the main thread: it does nothing while stopped, when a watchdog
// already runs or when there is nothing to watch. It is the only place that starts one, so two
// never run side by side.
void HotkeyMonitor::watchWhileNeeded() {
    if (isRunning_ && !watchdog_ && needsWatch()) {
        startWatchdog();
    }
}

bool HotkeyMonitor::holdsKeys(const HotkeyMatcher& matcher) {
    if (matcher.isMatching() || matcher.pressedKeycode()) {
        return true;
    }
    // Caps lock can stay on for hours. Counting it as held would keep the watchdog ticking all
    // that time.
    return std::ranges::any_of(matcher.pressedModifiers(),
                               [](ModifierKey key) { return key != ModifierKey::capsLock; });
}

void HotkeyMonitor::reinstallTap() {
    tap_->uninstall();
    if (auto installed = tap_->install(makeHandler()); !installed) {
        ++consecutiveReinstallFailures_;
        logReinstallFailure(installed.error());
        // The first failure is not passed on, as the next tick may repair it. With failures 1, 2,
        // 3 and then a success, the callback gets false at 2 and true at the success; a single
        // failure followed by a success calls nothing.
        if (consecutiveReinstallFailures_ > 1 && !isFailureReported_) {
            isFailureReported_ = true;
            if (onTapHealthChange) {
                onTapHealthChange(false);
            }
        }
        return;
    }
    ++reinstallCount_;
    consecutiveReinstallFailures_ = 0;
    AppLog::systemLog(hotkey, AppLog::Level::info,
                      QStringLiteral("tap reinstalled (count=%1)").arg(reinstallCount_));
    if (isFailureReported_) {
        isFailureReported_ = false;
        if (onTapHealthChange) {
            onTapHealthChange(true);
        }
    }
}

void HotkeyMonitor::logReinstallFailure(HotkeyError error) const {
    // With the 5 s tick: the first failure, then once every five minutes.
    if (consecutiveReinstallFailures_ % 60 != 1) {
        return;
    }
    AppLog::emit(hotkey, AppLog::Level::error,
                 QStringLiteral("tap reinstall failed (%1x): %2")
                     .arg(consecutiveReinstallFailures_)
                     .arg(hotkeyErrorCaseName(error)),
                 QStringLiteral("hotkey.tap.reinstallFailed"));
}

void HotkeyMonitor::startWakeObserver() {
    // The default source may be absent as well. The sleep clock then takes over, checked at each
    // key event.
    if (!environment_.wake) {
        watchesSleepClock_ = true;
        return;
    }
    std::weak_ptr<HotkeyMonitor> weakSelf = weak_from_this();
    wakeObserver_ = environment_.wake->observe([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->handleWake();
        }
    });
    // Without the system's word the clocks tell a sleep, at the next key event.
    watchesSleepClock_ = !wakeObserver_;
}

void HotkeyMonitor::stopWakeObserver() {
    dropOnItsThread(wakeObserver_);
}

void HotkeyMonitor::handleWake() {
    if (!isRunning_) {
        return;
    }
    AppLog::systemLog(hotkey, AppLog::Level::info, QStringLiteral("wake: reinstalling tap proactively"));
    // Reinstalled without asking whether the tap looks healthy. The key state is read afterwards,
    // so that keys released during the sleep are let go.
    reinstallTap();
    resyncKeyState(QStringLiteral("wake"));
    // Has to be set before watchWhileNeeded(), which looks at it. The watchdog then runs for these
    // ticks even with no key held, and a watchdog already running simply goes on longer.
    settleTicksLeft_ = wakeSettleTicks;
    watchWhileNeeded();
}

void HotkeyMonitor::startReleaseGrace() {
    std::weak_ptr<HotkeyMonitor> weakSelf = weak_from_this();
    releaseGrace_ = environment_.startTimer(releaseGrace, [weakSelf] {
        if (auto self = weakSelf.lock()) {
            // The timer repeats, so the first tick drops it to make it fire once. That also
            // empties releaseGrace_, which lets the watchdog start another grace later. From here
            // on only the local `self` is used.
            dropOnItsThread(self->releaseGrace_);
            if (self->isRunning_) {
                // The state is read anew, not taken from the earlier disagreement. If the key-up
                // arrived during the grace, both sides agree now and no second release is
                // produced.
                self->resyncKeyState(QStringLiteral("watchdog"));
                // Nothing left held: the watchdog need not tick once more to find that.
                if (!self->needsWatch()) {
                    self->stopWatchdog();
                }
            }
        }
    });
}

// The caller holds matcherLock_. Only the tracked key and the chord's own key are looked up, the
// tracked one first, so any other ordinary key that is down stays unnoticed.
std::pair<ModifierSet, std::optional<int>> HotkeyMonitor::readKeyState(const HotkeyMatcher& matcher) const {
    ModifierSet down;
    for (ModifierKey key : kAllModifierKeys) {
        if (keyState_->isModifierDown(key)) {
            down.insert(key);
        }
    }
    std::optional<int> keycode;
    if (matcher.pressedKeycode() && keyState_->isKeyDown(*matcher.pressedKeycode())) {
        keycode = matcher.pressedKeycode();
    } else if (matcher.config().keycode && keyState_->isKeyDown(*matcher.config().keycode)) {
        keycode = matcher.config().keycode;
    }
    return {std::move(down), keycode};
}

bool HotkeyMonitor::keyStateDisagrees() const {
    std::lock_guard guard(matcherLock_);
    // The resync is tried on a copy, so the question changes neither the matcher nor triggers a
    // callback.
    HotkeyMatcher trial = matcher_;
    const auto [down, keycode] = readKeyState(trial);
    return trial.resync(down, keycode).stateChanged;
}

// Limits the key-state reads in dropModifiersNotDown() to the moment a chord key goes down.
// Key-ups, foreign keys and auto-repeat (the key is already the tracked one) answer false.
bool HotkeyMonitor::pressesChordKey(const HotkeyMatcher& matcher, const HotkeyMatcher::Event& event) {
    const HotkeyConfig& config = matcher.config();
    switch (event.kind) {
    case HotkeyMatcher::Event::Kind::flagsChanged: {
        const auto modifier = modifierKeyFromKeycode(event.keycode);
        return modifier && (event.flagsRaw & cgEventBit(*modifier)) != 0 &&
               config.modifiers.contains(*modifier);
    }
    case HotkeyMatcher::Event::Kind::keyDown:
        return config.keycode == event.keycode && matcher.pressedKeycode() != event.keycode;
    case HotkeyMatcher::Event::Kind::keyUp:
        break;
    }
    return false;
}

std::optional<ModifierKey> HotkeyMonitor::otherModifierDown(const HotkeyMatcher& matcher,
                                                            const HotkeyMatcher::Event& event) {
    if (event.kind != HotkeyMatcher::Event::Kind::flagsChanged) {
        return std::nullopt;
    }
    const auto modifier = modifierKeyFromKeycode(event.keycode);
    if (!modifier || (event.flagsRaw & cgEventBit(*modifier)) == 0 ||
        matcher.config().modifiers.contains(*modifier)) {
        return std::nullopt;
    }
    return modifier;
}

// Lets go of modifiers whose key-up never arrived. Take chord {A, B} with {A, X} tracked and X
// long released: when B goes down, X is dropped here, and process() then sees exactly {A, B}. For
// a key-down this is the only such repair before the match, as process() clears stale modifiers
// just from the flags of a modifier event.
void HotkeyMonitor::dropModifiersNotDown(const HotkeyMatcher::Event& event) {
    ModifierSet dropped;
    updateMatcher(true, QStringLiteral("resync"), [&](HotkeyMatcher& matcher) {
        if (!pressesChordKey(matcher, event)) {
            return HotkeyMatcher::Outcome{};
        }
        ModifierSet down;
        for (ModifierKey key : matcher.pressedModifiers()) {
            // Caps lock on is a lock state, not a held key.
            if (key == ModifierKey::capsLock || keyState_->isModifierDown(key)) {
                down.insert(key);
            } else {
                dropped.insert(key);
            }
        }
        if (dropped.empty()) {
            return HotkeyMatcher::Outcome{};
        }
        // The tracked ordinary key is handed back unchanged, so only modifiers can be dropped
        // here.
        return matcher.resync(down, matcher.pressedKeycode());
    });
    if (!dropped.empty()) {
        QStringList names;
        for (ModifierKey key : dropped) {
            names << rawValue(key);
        }
        AppLog::systemLog(hotkey, AppLog::Level::info,
                          QStringLiteral("modifier released unseen, let go at the press (%1)")
                              .arg(names.join(QLatin1Char(','))));
    }
}

// Brings the matcher in line with the real key state after events may have been lost. A release
// found this way goes through updateMatcher() and reaches the callbacks like an ordinary one; the
// warning only records that it was restored.
void HotkeyMonitor::resyncKeyState(const QString& reason) {
    const auto outcome = updateMatcher(true, QStringLiteral("resync"), [this](HotkeyMatcher& matcher) {
        const auto [down, keycode] = readKeyState(matcher);
        return matcher.resync(down, keycode);
    });
    if (outcome.didRelease) {
        AppLog::emit(hotkey, AppLog::Level::warning,
                     QStringLiteral("release lost, restored from key state (%1)").arg(reason),
                     QStringLiteral("hotkey.resync.release"));
    }
}

// Every change to the matcher except the pause flag passes through here. `step` runs with
// matcherLock_ held and must not take it again, and holdsKeys_ is refreshed in the same section so
// that it fits the new state.
template <class Step>
HotkeyMatcher::Outcome HotkeyMonitor::updateMatcher(bool notify, const QString& trigger, Step&& step) {
    HotkeyMatcher::Outcome outcome;
    {
        std::lock_guard guard(matcherLock_);
        outcome = step(matcher_);
        holdsKeys_ = holdsKeys(matcher_);
        if (notify) {
            // Queued while the lock is still held, so the main thread receives outcomes in the
            // order in which the matcher produced them.
            emitOutcome(outcome, matcher_.snapshot());
        }
    }
    if (notify) {
        log(outcome, trigger);
    }
    return outcome;
}

void HotkeyMonitor::emitOutcome(const HotkeyMatcher::Outcome& outcome, const HotkeyPressState& snapshot) {
    std::weak_ptr<HotkeyMonitor> weakSelf = weak_from_this();
    if (outcome.stateChanged) {
        // The snapshot is captured by value: the callback gets the state of this step, even if
        // more keys have moved by the time it runs.
        environment_.mainQueue([weakSelf, snapshot] {
            if (auto self = weakSelf.lock()) {
                if (self->onStateChange) {
                    self->onStateChange(snapshot);
                }
                // A key going down is what the watchdog waits for.
                self->watchWhileNeeded();
            }
        });
    }
    if (outcome.didPress) {
        // The early callback runs directly on the calling thread, ahead of the queue and under
        // matcherLock_. It has to be quick and must not call isPaused() or setPaused(), which take
        // the same lock.
        if (onPressEarly) {
            onPressEarly();
        }
        // Taken before queueing, so lastPressAt_ tells when the press was recognised and not when
        // the main thread got round to it.
        const Instant at = environment_.now();
        environment_.mainQueue([weakSelf, at] {
            if (auto self = weakSelf.lock()) {
                self->lastPressAt_ = at;
                if (self->onPress) {
                    self->onPress();
                }
            }
        });
    }
    if (outcome.rejectedPressModifiers) {
        // Only part of the chord down yet is no refusal the user needs to hear of.
        ModifierSet others;
        // For chord {A, B}, held {A} leaves nothing and stays quiet, while held {A, X} leaves {X},
        // which is reported. Reading matcher_ is fine here because updateMatcher() holds the lock.
        std::ranges::set_difference(*outcome.rejectedPressModifiers, matcher_.config().modifiers,
                                    std::inserter(others, others.end()));
        if (!others.empty()) {
            environment_.mainQueue([weakSelf, others] {
                if (auto self = weakSelf.lock(); self && self->onPressRejected) {
                    self->onPressRejected(others);
                }
            });
        }
    }
    if (outcome.didRelease) {
        // Same rules as for onPressEarly: calling thread, lock held, before the queued onRelease.
        if (onReleaseEarly) {
            onReleaseEarly();
        }
        const Instant at = environment_.now();
        environment_.mainQueue([weakSelf, at] {
            if (auto self = weakSelf.lock()) {
                self->lastReleaseAt_ = at;
                if (self->onRelease) {
                    self->onRelease();
                }
            }
        });
    }
}

// Runs on the thread that caused the step, after the lock is released. "mainThread" therefore
// separates tap events from resyncs, resets and new chords handled on the main thread.
void HotkeyMonitor::log(const HotkeyMatcher::Outcome& outcome, const QString& trigger) {
    const LogMeta meta{{QStringLiteral("mainThread"),
                        MainThread::isCurrent() ? QStringLiteral("true") : QStringLiteral("false")},
                       {QStringLiteral("trigger"), trigger}};
    if (outcome.didPress) {
        AppLog::emit(hotkey, AppLog::Level::info, QStringLiteral("press"), QStringLiteral("hotkey.press"),
                     meta);
    }
    if (outcome.didRelease) {
        AppLog::emit(hotkey, AppLog::Level::info, QStringLiteral("release"), QStringLiteral("hotkey.release"),
                     meta);
    }
    if (outcome.rejectedPressModifiers) {
        QStringList held;
        for (ModifierKey key : *outcome.rejectedPressModifiers) {
            held << rawValue(key);
        }
        // Ordered by name, so the same set of modifiers gives the same text in the log.
        held.sort();
        AppLog::emit(hotkey, AppLog::Level::warning, QStringLiteral("press rejected, other modifiers held"),
                     QStringLiteral("hotkey.press.rejected"),
                     {{QStringLiteral("held"), held.join(QLatin1Char(','))}});
    }
}

} // namespace wf
