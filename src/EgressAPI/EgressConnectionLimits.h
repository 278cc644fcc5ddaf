#pragma once

#include <chrono>

namespace wf {

// The caps and timeouts the API server applies to its connections. A
// connection counts as untrusted from its accept until its request presents
// the valid token: slow heads and requests without a valid token share the
// smaller untrusted caps, so they can never shut out a client with the token.
struct EgressConnectionLimits {
    int maxTotal = 64;                                 // connections with a valid token, in all
    int maxPerHost = 32;                               // connections with a valid token from one client host
    int maxUntrustedTotal = 32;                        // connections without one (yet), in all
    int maxUntrustedPerHost = 16;                      // connections without one (yet) from one client host
    std::chrono::duration<double> headerTimeout{10.0}; // to deliver a complete request head
    std::chrono::duration<double> writeTimeout{30.0};  // for one write to the client
};

} // namespace wf
