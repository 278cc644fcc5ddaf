#pragma once

#include "Layer3/FMAvailabilityProbe.h"
#include "Platform/FoundationModelRuntime.h"

#include <memory>

namespace wf {

// Ready exactly when the runtime reports its default model available; the
// reason of an unavailable model is dropped.
class SystemFMAvailabilityProbe final : public FMAvailabilityProbe {
public:
    explicit SystemFMAvailabilityProbe(
        std::shared_ptr<FoundationModelRuntime> runtime = FoundationModelRuntime::installed());

    bool isReady() override;
    bool existsOnThisSystem() override;

private:
    std::shared_ptr<FoundationModelRuntime> runtime_;
};

} // namespace wf
