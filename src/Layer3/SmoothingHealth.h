#pragma once

#include "Foundation/HealthChannel.h"
#include "PostProcessing/Smoothing/BackendResolution.h"
#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"
#include "PostProcessing/Smoothing/SmoothingBackendKind.h"

#include <QString>
#include <optional>

namespace wf {

// Layer 3's readiness as its health monitor publishes it.
struct SmoothingHealth {
    enum class Case {
        installing,  // `fractionCompleted`
        ready,       // `actual`
        degraded,    // `requested`, `actual`, `reason`: a fallback backend smooths
        unavailable, // `requested`, optional `reason`: no smoothing
        off,
        probing,
    };

    Case state = Case::probing;
    std::optional<double> fractionCompleted;
    std::optional<SmoothingBackendKind> actual;
    SmoothingBackendChoice requested = SmoothingBackendChoice::automatic;
    std::optional<BackendResolution::Banner> reason;
    // `unavailable` only: the German reason the in-process model failed to
    // load ("zu wenig Arbeitsspeicher: …").
    std::optional<QString> loadFailure;

    static SmoothingHealth installing(std::optional<double> f) {
        return {Case::installing, f, {}, {}, {}, {}};
    }
    static SmoothingHealth ready(SmoothingBackendKind k) {
        return {Case::ready, {}, std::move(k), {}, {}, {}};
    }
    static SmoothingHealth degraded(SmoothingBackendChoice r, SmoothingBackendKind k,
                                    BackendResolution::Banner b) {
        return {Case::degraded, {}, std::move(k), r, b, {}};
    }
    static SmoothingHealth unavailable(SmoothingBackendChoice r, std::optional<BackendResolution::Banner> b) {
        return {Case::unavailable, {}, {}, r, b, {}};
    }
    static SmoothingHealth loadFailed(SmoothingBackendChoice r, QString failure) {
        return {Case::unavailable, {}, {}, r, {}, std::move(failure)};
    }
    static SmoothingHealth off() { return {Case::off, {}, {}, {}, {}, {}}; }
    static SmoothingHealth probing() { return {Case::probing, {}, {}, {}, {}, {}}; }

    bool operator==(const SmoothingHealth&) const = default;
};

using SmoothingHealthChannel = HealthChannel<SmoothingHealth>;

} // namespace wf
