/*
 * Forwards both questions to the shared runtime on each call and caches nothing, so a changed
 * answer shows at once.
 */
#include "Layer3/SystemFMAvailabilityProbe.h"

namespace wf {

SystemFMAvailabilityProbe::SystemFMAvailabilityProbe(std::shared_ptr<FoundationModelRuntime> runtime)
    : runtime_(std::move(runtime)) {}

bool SystemFMAvailabilityProbe::isReady() {
    return runtime_->availability().isAvailable();
}

bool SystemFMAvailabilityProbe::existsOnThisSystem() {
    return runtime_->existsOnThisSystem();
}

} // namespace wf
