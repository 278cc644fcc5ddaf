#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <mutex>

namespace wf {

// At most `maxRequests` served requests per client host in a window of
// `window` that starts with the window's first request (not aligned to the
// clock). Refused requests neither count nor prolong the window. Thread-safe;
// the caller passes the time, so tests need no clock.
class EgressRateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit EgressRateLimiter(int maxRequests = 300,
                               std::chrono::duration<double> window = std::chrono::duration<double>(10.0));

    // True when this request of `remoteHost` at `now` may be served; it is
    // then counted. A `now` before the window's start (a clock set back)
    // counts into that window. Opening a new window drops every expired
    // window of every host.
    bool allow(const QString& remoteHost, Clock::time_point now);

    // Hosts with a window kept (expired ones linger until some host opens a new window).
    int trackedHostCount() const;

private:
    struct Bucket {
        Clock::time_point windowStart;
        int count = 0;
    };

    bool inWindow(const Bucket& bucket, Clock::time_point now) const;

    const int maxRequests_;
    const std::chrono::duration<double> window_;
    mutable std::mutex lock_;
    QHash<QString, Bucket> buckets_;
};

} // namespace wf
