#pragma once

#include <chrono>

namespace wf {

// The caps and timeouts the API server applies to its connections.
struct EgressConnectionLimits {
    int maxTotal = 64;                                 // open connections in all
    int maxPerHost = 32;                               // open connections from one client host
    std::chrono::duration<double> headerTimeout{10.0}; // to deliver a complete request head
    std::chrono::duration<double> writeTimeout{30.0};  // for one write to the client
};

} // namespace wf
