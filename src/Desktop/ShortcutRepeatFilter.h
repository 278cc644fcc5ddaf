#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace wf {

// Turns a desktop shortcut's "activated" and "deactivated" notices into the
// press and release of a held chord. While a chord is held, some desktops
// repeat it as a deactivated/activated pair every few tens of milliseconds
// (key repeat); such a pair is not a release. A deactivation therefore
// becomes a release only when no activation follows within `repeatWindow`.
// The times are those at which the notices arrived; the owner calls
// `settle` when `pendingReleaseAt()` has come. Not thread-safe.
class ShortcutRepeatFilter {
public:
    using Clock = std::chrono::steady_clock;
    using Instant = Clock::time_point;
    enum class Edge { press, release };

    static constexpr std::chrono::milliseconds defaultRepeatWindow{120};

    explicit ShortcutRepeatFilter(std::chrono::milliseconds repeatWindow = defaultRepeatWindow)
        : repeatWindow_(repeatWindow) {}

    // A press when the chord was up; nothing for a repeat. An activation that
    // comes after a pending release was due (a late timer) is that release
    // followed by a new press.
    std::vector<Edge> activated(Instant now);
    // Starts the wait for a release; nothing is reported yet.
    void deactivated(Instant now);
    // The release, once its wait has passed.
    std::optional<Edge> settle(Instant now);
    // Ends a hold at once (the source stops): the release when held.
    std::optional<Edge> reset();

    bool isHeld() const { return held_; }
    std::optional<Instant> pendingReleaseAt() const { return releaseAt_; }
    std::chrono::milliseconds repeatWindow() const { return repeatWindow_; }

private:
    std::chrono::milliseconds repeatWindow_;
    bool held_ = false;
    std::optional<Instant> releaseAt_;
};

} // namespace wf
