#pragma once

#include "PostProcessing/Smoothing/SmoothingBackendKind.h"

#include <memory>
#include <optional>

namespace wf {

class SmoothingBackend;

// Which part of the remote configuration is missing.
enum class SmoothingRemoteUnconfiguredReason { missingEndpoint, missingModel, missingAPIKey };

// What the backend selector made of the user's choice: the backend to call
// (or none), the kind it actually is, and why the result differs from the
// choice. `backend` and `actualKind` are present together or not at all.
struct BackendResolution {
    // Why the resolution differs from the choice. Equal when case and payload are.
    class Banner {
    public:
        enum class Case {
            highQualityCoolingDown,
            remoteUnconfigured,
            appleFMUnavailable,
            fmUnavailableAndQwenMissing,
            highQualityRamTooLow,
            highQualityFallbackMissing,
        };

        static Banner highQualityCoolingDown(int remainingSeconds) {
            return Banner(Case::highQualityCoolingDown, remainingSeconds, {});
        }
        static Banner remoteUnconfigured(SmoothingRemoteUnconfiguredReason reason) {
            return Banner(Case::remoteUnconfigured, 0, reason);
        }
        static Banner appleFMUnavailable() { return Banner(Case::appleFMUnavailable, 0, {}); }
        static Banner fmUnavailableAndQwenMissing() {
            return Banner(Case::fmUnavailableAndQwenMissing, 0, {});
        }
        static Banner highQualityRamTooLow() { return Banner(Case::highQualityRamTooLow, 0, {}); }
        static Banner highQualityFallbackMissing() { return Banner(Case::highQualityFallbackMissing, 0, {}); }

        Case bannerCase() const { return case_; }
        // Payload of `highQualityCoolingDown`; 0 otherwise.
        int remainingSeconds() const { return remainingSeconds_; }
        // Payload of `remoteUnconfigured`.
        std::optional<SmoothingRemoteUnconfiguredReason> unconfiguredReason() const { return reason_; }

        bool operator==(const Banner&) const = default;

    private:
        Banner(Case c, int seconds, std::optional<SmoothingRemoteUnconfiguredReason> reason)
            : case_(c)
            , remainingSeconds_(seconds)
            , reason_(reason) {}

        Case case_;
        int remainingSeconds_;
        std::optional<SmoothingRemoteUnconfiguredReason> reason_;
    };

    std::shared_ptr<SmoothingBackend> backend;
    std::optional<SmoothingBackendKind> actualKind;
    std::optional<Banner> fallbackBanner;

    // A backend of `kind`, optionally with a banner.
    static BackendResolution serving(std::shared_ptr<SmoothingBackend> backend, SmoothingBackendKind kind,
                                     std::optional<Banner> banner = std::nullopt);
    // No backend, optionally with a banner.
    static BackendResolution none(std::optional<Banner> banner = std::nullopt);
};

} // namespace wf
