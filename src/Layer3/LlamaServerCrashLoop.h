#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace wf {

// Seconds on CLOCK_BOOTTIME: monotonic, and it keeps running while the machine
// sleeps, so a clock step neither cuts nor stretches a cooldown.
double bootTimeSeconds();

// Counts consecutive fast crashes of the llama-server helper and, from the
// third one on, imposes a cooldown that doubles with each further fast crash up
// to ten minutes. Times are seconds on one monotonic clock. A plain value.
struct LlamaServerCrashLoopPolicy {
    double fastCrashThreshold = 60;
    int maxFastCrashes = 3;
    double baseCooldown = 60;
    double maxCooldown = 600;
    int consecutiveFastCrashes = 0;
    std::optional<double> cooldownUntil;

    // A crash after `uptimeSinceReady` seconds of readiness, at `now`. Fast
    // below the threshold (a NaN counts as slow); a slow crash starts over.
    void registerCrash(double uptimeSinceReady, double now);
    // Seconds left of the cooldown at `now`, or absent.
    std::optional<double> retryDelay(double now) const;
};

// The one policy of the process behind a lock, shared by the backend selector
// and every llama-server backend it builds, so counts survive a backend's
// replacement. Every member may be called from any thread; the lock is held
// only for the member's own short body.
class LlamaServerCrashLoopTracker {
public:
    using Clock = std::function<double()>;
    using Observer = std::function<void()>;

    // The name under which a cooldown is announced.
    static constexpr const char* notificationName = "de.talvik.wortfunk.llamaServerCrashLoopDidChange";

    explicit LlamaServerCrashLoopTracker(Clock clock = bootTimeSeconds);

    void registerCrash(double uptimeSinceReady);
    std::optional<double> retryDelay() const;
    int consecutiveFastCrashes() const;
    // Back to a fresh policy: count 0, no cooldown, no boot outcome. Announces
    // nothing.
    void reset();

    // Observers of the cooldown announcement; called on the announcing thread
    // (the wiring hops to the GUI thread where it needs to).
    void addObserver(Observer observer);
    // Calls every observer when a cooldown is in force now; returns whether it did.
    bool announceIfCoolingDown() const;

    // How the latest attempt to boot the helper ended (a cancelled one
    // counts for nothing); calls every boot observer, on this thread.
    void recordBoot(bool succeeded);
    // Absent before the first boot ended.
    std::optional<bool> lastBootSucceeded() const;
    void addBootObserver(Observer observer);

private:
    Clock clock_;
    mutable std::mutex lock_;
    LlamaServerCrashLoopPolicy policy_;
    std::optional<bool> lastBootSucceeded_;
    std::vector<Observer> observers_;
    std::vector<Observer> bootObservers_;
};

} // namespace wf
