#pragma once

#include "Settings/Domains/EgressAccessMode.h"
#include "Settings/Domains/EgressAuthenticationMode.h"

#include <cstdint>

namespace wf {

// The `egressApi` settings group: the local transcript API.
struct EgressAPISettings {
    bool enabled = false;
    std::uint16_t port = 8765;
    EgressAccessMode accessMode = EgressAccessMode::loopback;
    EgressAuthenticationMode authMode = EgressAuthenticationMode::bearerToken;

    // Reachable beyond this machine with authentication switched off. Such
    // settings stay loadable, but the API must not serve anything but
    // loopback clients without the bearer token while this holds.
    bool isUnauthenticatedBeyondLoopback() const {
        return accessMode != EgressAccessMode::loopback && authMode == EgressAuthenticationMode::none;
    }

    bool operator==(const EgressAPISettings&) const = default;
};

} // namespace wf
