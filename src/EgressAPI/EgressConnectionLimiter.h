#pragma once

#include <QHash>
#include <QString>
#include <mutex>

namespace wf {

// Counts the open connections of the API server, in all and per client host
// (the peer address as the server reports it). Thread-safe.
class EgressConnectionLimiter {
public:
    EgressConnectionLimiter(int maxTotal, int maxPerHost);

    // True when one more connection from `remoteHost` fits both caps; it is
    // then counted.
    bool acquire(const QString& remoteHost);
    // Uncounts one connection of `remoteHost`; call exactly once for every
    // successful acquire, when the connection has ended.
    void release(const QString& remoteHost);

    int openConnections() const;
    // 0 for a host without open connections (which has no entry).
    int openConnections(const QString& remoteHost) const;
    int trackedHostCount() const;

private:
    const int maxTotal_;
    const int maxPerHost_;
    mutable std::mutex lock_;
    int total_ = 0;
    QHash<QString, int> perHost_;
};

} // namespace wf
