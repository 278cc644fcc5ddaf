/*
 * Admits connections against a total cap and a per-host cap. One mutex covers both counts, so each
 * admission or release changes them as a single step.
 */
#include "EgressAPI/EgressConnectionLimiter.h"

namespace wf {

EgressConnectionLimiter::EgressConnectionLimiter(int maxTotal, int maxPerHost)
    : maxTotal_(maxTotal)
    , maxPerHost_(maxPerHost) {}

bool EgressConnectionLimiter::acquire(const QString& remoteHost) {
    std::lock_guard guard(lock_);
    const int current = perHost_.value(remoteHost, 0);
    // Both caps are tested before either count changes, so a refusal leaves nothing to release.
    // With maxPerHost 2, a host's third connection is refused even when the total has room.
    if (total_ < maxTotal_ && current < maxPerHost_) {
        ++total_;
        perHost_.insert(remoteHost, current + 1);
        return true;
    }
    return false;
}

void EgressConnectionLimiter::release(const QString& remoteHost) {
    std::lock_guard guard(lock_);
    --total_;
    const int remaining = perHost_.value(remoteHost, 1) - 1;
    if (remaining > 0) {
        perHost_.insert(remoteHost, remaining);
    } else {
        // Dropping the entry at zero keeps the table from growing with every host ever seen.
        perHost_.remove(remoteHost);
    }
}

int EgressConnectionLimiter::openConnections() const {
    std::lock_guard guard(lock_);
    return total_;
}

int EgressConnectionLimiter::openConnections(const QString& remoteHost) const {
    std::lock_guard guard(lock_);
    return perHost_.value(remoteHost, 0);
}

int EgressConnectionLimiter::trackedHostCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(perHost_.size());
}

} // namespace wf
