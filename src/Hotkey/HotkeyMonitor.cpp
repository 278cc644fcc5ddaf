#include "Hotkey/HotkeyMonitor.h"

#include "Logging/AppLog.h"

#include <QStringList>

namespace wf {

namespace {
constexpr auto hotkey = AppLog::Category::hotkey;
}

std::shared_ptr<HotkeyMonitor> HotkeyMonitor::create(HotkeyConfig config, std::shared_ptr<HotkeyEventTap> tap,
                                                     std::shared_ptr<HotkeyKeyStateReading> keyState,
                                                     Environment environment) {
    if (!environment.mainQueue) {
        environment.mainQueue = MainThread::executor();
    }
    if (!environment.now) {
        environment.now = [] { return std::chrono::steady_clock::now(); };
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
    std::weak_ptr<HotkeyMonitor> weakSelf = weak_from_this();
    return [weakSelf](const HotkeyTapSignal& signal) {
        auto self = weakSelf.lock();
        return self ? self->handle(signal) : false;
    };
}

std::expected<void, HotkeyError> HotkeyMonitor::start() {
    if (auto installed = tap_->install(makeHandler()); !installed) {
        return installed;
    }
    isRunning_ = true;
    return {};
}

void HotkeyMonitor::stop() {
    isRunning_ = false;
    tap_->uninstall();
    updateMatcher(true, QStringLiteral("lifecycle"), [](HotkeyMatcher& matcher) { return matcher.reset(); });
}

std::expected<void, HotkeyError> HotkeyMonitor::reconfigure(const HotkeyConfig& config) {
    const bool installed = tap_->isInstalled();
    updateMatcher(installed, QStringLiteral("lifecycle"),
                  [&config](HotkeyMatcher& matcher) { return matcher.reconfigure(config); });
    return {};
}

bool HotkeyMonitor::isPaused() const {
    std::lock_guard guard(matcherLock_);
    return matcher_.isPaused;
}

void HotkeyMonitor::setPaused(bool paused) {
    std::lock_guard guard(matcherLock_);
    matcher_.isPaused = paused;
}

bool HotkeyMonitor::handle(const HotkeyTapSignal& signal) {
    if (const auto* event = std::get_if<HotkeyMatcher::Event>(&signal)) {
        return updateMatcher(true, event->logName(), [event](HotkeyMatcher& matcher) {
                   return matcher.process(*event);
               }).consume;
    }
    // A tap that stopped delivering is repaired by the watchdog; let it pass.
    return false;
}

template <class Step>
HotkeyMatcher::Outcome HotkeyMonitor::updateMatcher(bool notify, const QString& trigger, Step&& step) {
    HotkeyMatcher::Outcome outcome;
    {
        std::lock_guard guard(matcherLock_);
        outcome = step(matcher_);
        if (notify) {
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
        environment_.mainQueue([weakSelf, snapshot] {
            if (auto self = weakSelf.lock(); self && self->onStateChange) {
                self->onStateChange(snapshot);
            }
        });
    }
    if (outcome.didPress) {
        if (onPressEarly) {
            onPressEarly();
        }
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
    if (outcome.didRelease) {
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

void HotkeyMonitor::log(const HotkeyMatcher::Outcome& outcome, const QString& trigger) {
    const LogMeta meta{{QStringLiteral("mainThread"), MainThread::isCurrent() ? QStringLiteral("true")
                                                                               : QStringLiteral("false")},
                       {QStringLiteral("trigger"), trigger}};
    if (outcome.didPress) {
        AppLog::emit(hotkey, AppLog::Level::info, QStringLiteral("press"), QStringLiteral("hotkey.press"), meta);
    }
    if (outcome.didRelease) {
        AppLog::emit(hotkey, AppLog::Level::info, QStringLiteral("release"), QStringLiteral("hotkey.release"), meta);
    }
    if (outcome.rejectedPressModifiers) {
        QStringList held;
        for (ModifierKey key : *outcome.rejectedPressModifiers) {
            held << rawValue(key);
        }
        held.sort();
        AppLog::emit(hotkey, AppLog::Level::warning, QStringLiteral("press rejected, other modifiers held"),
                     QStringLiteral("hotkey.press.rejected"), {{QStringLiteral("held"), held.join(QLatin1Char(','))}});
    }
}

} // namespace wf
