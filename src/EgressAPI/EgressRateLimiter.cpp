/*
 * Keeps one counter per host in a hash under a single mutex. A request inside an open window
 * touches only its own bucket; the sweep over all hosts runs just when a window opens.
 */
#include "EgressAPI/EgressRateLimiter.h"

namespace wf {

EgressRateLimiter::EgressRateLimiter(int maxRequests, std::chrono::duration<double> window)
    : maxRequests_(maxRequests)
    , window_(window) {}

bool EgressRateLimiter::inWindow(const Bucket& bucket, Clock::time_point now) const {
    return std::chrono::duration<double>(now - bucket.windowStart) < window_;
}

bool EgressRateLimiter::allow(const QString& remoteHost, Clock::time_point now) {
    std::lock_guard guard(lock_);
    const auto found = buckets_.find(remoteHost);
    if (found != buckets_.end() && inWindow(*found, now)) {
        // With a limit of 300, the 300th request finds a count of 299 and passes, and the next
        // finds 300 and is refused.
        if (found->count >= maxRequests_) {
            return false;
        }
        ++found->count;
        return true;
    }
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        it = inWindow(*it, now) ? std::next(it) : buckets_.erase(it);
    }
    buckets_.insert(remoteHost, Bucket{now, 1});
    return true;
}

int EgressRateLimiter::trackedHostCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(buckets_.size());
}

} // namespace wf
