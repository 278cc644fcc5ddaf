#pragma once

#include "EgressAPI/EgressApiError.h"
#include "Settings/Domains/EgressAccessMode.h"
#include "Settings/Domains/EgressAuthenticationMode.h"

#include <QString>
#include <optional>

namespace wf {

// The first check on every request, against DNS rebinding and foreign web
// pages: the Host header must name this machine in a way that fits the
// access mode, and an Origin header must be exactly the plain-HTTP origin
// the Host names, on the port the server answers on. Pure functions; any
// thread.
struct EgressHostPolicy {
    enum class Denial { host, origin };

    // Why the request is refused, or none. A request with neither header
    // passes. `serverPort`: the port the request came in on (none: not
    // compared).
    static std::optional<Denial> denial(const std::optional<QString>& host,
                                        const std::optional<QString>& origin, EgressAccessMode accessMode,
                                        EgressAuthenticationMode authMode,
                                        std::optional<int> serverPort = std::nullopt);
    // The refusal a denial is answered with, and its body text.
    static EgressApiError error(Denial denial, EgressAccessMode accessMode);
    static QString message(Denial denial, EgressAccessMode accessMode);
    // "host" or "origin", for log records.
    static QString rawValue(Denial denial);

    // The loopback-address rule, also for the peer of every accepted
    // connection: an IPv4 address in 127.0.0.0/8, ::1, or an IPv4-mapped
    // loopback address. A name (even "localhost") is not an address: false.
    static bool isLoopback(const QString& address);
};

} // namespace wf
