#pragma once

#include <QStringList>

struct ifaddrs;

namespace wf {

// The machine's IPv4 addresses, for the LAN mode's status card.
struct EgressLocalAddresses {
    // Addresses of interfaces that are up and not loopback, in dotted-decimal
    // form, in the system's order, each once; never "127.0.0.1". Empty when
    // the interface list cannot be read.
    static QStringList ipv4();
    // The same walk over a given interface list (tests hand in their own).
    static QStringList ipv4(const ifaddrs* interfaces);
};

} // namespace wf
