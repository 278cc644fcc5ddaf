#pragma once

namespace wf {

// Asks whether the on-device foundation model can be used now. Blocks its
// calling thread (never the GUI thread); implementations are thread-safe.
class FMAvailabilityProbe {
public:
    virtual ~FMAvailabilityProbe() = default;
    virtual bool isReady() = 0;
    // Whether this system has an on-device foundation model at all. Without
    // one, "auto" means the local Qwen model, as chosen, not as a stand-in.
    virtual bool existsOnThisSystem() { return true; }
};

} // namespace wf
