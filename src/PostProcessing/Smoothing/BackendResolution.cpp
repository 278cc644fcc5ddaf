/*
 * Builds resolutions so that backend and kind stay paired: a null backend given to serving ends up
 * in none, which drops the kind but keeps the banner.
 */
#include "PostProcessing/Smoothing/BackendResolution.h"

#include "PostProcessing/Smoothing/SmoothingBackend.h"

namespace wf {

BackendResolution BackendResolution::serving(std::shared_ptr<SmoothingBackend> backend,
                                             SmoothingBackendKind kind, std::optional<Banner> banner) {
    if (!backend) {
        return none(banner);
    }
    return BackendResolution{std::move(backend), std::move(kind), banner};
}

BackendResolution BackendResolution::none(std::optional<Banner> banner) {
    return BackendResolution{nullptr, std::nullopt, banner};
}

} // namespace wf
