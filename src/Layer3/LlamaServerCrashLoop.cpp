/*
 * Turns reports of helper crashes into a cooldown that doubles with repeated fast crashes. The
 * policy does the arithmetic on times handed to it, while the tracker adds the clock, a lock and
 * the outcome of the latest boot. Registering a crash tells no observer: the caller announces the
 * cooldown with a separate call, which reads the state left by the crash.
 */
#include "Layer3/LlamaServerCrashLoop.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace wf {

double bootTimeSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void LlamaServerCrashLoopPolicy::registerCrash(double uptimeSinceReady, double now) {
    if (uptimeSinceReady < fastCrashThreshold) {
        ++consecutiveFastCrashes;
        if (consecutiveFastCrashes < maxFastCrashes) {
            return;
        }
        // With the default settings the third fast crash gives 60 * 2^0 = 60 seconds, the fourth
        // 120, the fifth 240 and the sixth 480; the seventh would give 960 and is capped at 600.
        const double cooldown =
            std::min(maxCooldown, baseCooldown * std::pow(2.0, consecutiveFastCrashes - maxFastCrashes));
        cooldownUntil = now + cooldown;
        return;
    }
    consecutiveFastCrashes = 0;
    cooldownUntil.reset();
}

std::optional<double> LlamaServerCrashLoopPolicy::retryDelay(double now) const {
    // The end is exclusive: at exactly `cooldownUntil` the delay is absent, so a returned delay is
    // greater than zero.
    if (cooldownUntil && now < *cooldownUntil) {
        return *cooldownUntil - now;
    }
    return std::nullopt;
}

LlamaServerCrashLoopTracker::LlamaServerCrashLoopTracker(Clock clock)
    : clock_(std::move(clock)) {}

void LlamaServerCrashLoopTracker::registerCrash(double uptimeSinceReady) {
    std::lock_guard guard(lock_);
    policy_.registerCrash(uptimeSinceReady, clock_());
}

std::optional<double> LlamaServerCrashLoopTracker::retryDelay() const {
    std::lock_guard guard(lock_);
    return policy_.retryDelay(clock_());
}

int LlamaServerCrashLoopTracker::consecutiveFastCrashes() const {
    std::lock_guard guard(lock_);
    return policy_.consecutiveFastCrashes;
}

void LlamaServerCrashLoopTracker::reset() {
    std::lock_guard guard(lock_);
    policy_ = LlamaServerCrashLoopPolicy{};
    lastBootSucceeded_.reset();
}

void LlamaServerCrashLoopTracker::addObserver(Observer observer) {
    std::lock_guard guard(lock_);
    observers_.push_back(std::move(observer));
}

bool LlamaServerCrashLoopTracker::announceIfCoolingDown() const {
    std::vector<Observer> observers;
    {
        std::lock_guard guard(lock_);
        if (!policy_.retryDelay(clock_())) {
            return false;
        }
        // Copied so that the observers run after the lock is released; an observer that calls back
        // into the tracker would otherwise deadlock on the non-recursive mutex.
        observers = observers_;
    }
    for (const auto& observer : observers) {
        observer();
    }
    return true;
}

void LlamaServerCrashLoopTracker::recordBoot(bool succeeded) {
    std::vector<Observer> observers;
    {
        std::lock_guard guard(lock_);
        lastBootSucceeded_ = succeeded;
        observers = bootObservers_;
    }
    for (const auto& observer : observers) {
        observer();
    }
}

std::optional<bool> LlamaServerCrashLoopTracker::lastBootSucceeded() const {
    std::lock_guard guard(lock_);
    return lastBootSucceeded_;
}

void LlamaServerCrashLoopTracker::addBootObserver(Observer observer) {
    std::lock_guard guard(lock_);
    bootObservers_.push_back(std::move(observer));
}

} // namespace wf
