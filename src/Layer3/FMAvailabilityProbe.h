#pragma once

namespace wf {

// Asks whether the on-device foundation model can be used now. Blocks its
// calling thread (never the GUI thread); implementations are thread-safe.
class FMAvailabilityProbe {
public:
    virtual ~FMAvailabilityProbe() = default;
    virtual bool isReady() = 0;
};

} // namespace wf
