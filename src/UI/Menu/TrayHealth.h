#pragma once

#include "PostProcessing/Smoothing/BackendResolution.h"
#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"
#include "PostProcessing/Smoothing/SmoothingBackendKind.h"
#include "Models/LocalSTTEngine.h"

#include <QString>
#include <functional>
#include <map>
#include <optional>

namespace wf {

// The speech engine's readiness as its health monitor publishes it.
struct STTHealth {
    enum class Case {
        ready,              // `engine`
        installing,         // `engine`, `fractionCompleted`
        unavailable,        // `engine`: the local model is missing or failed to load
        remoteUnconfigured, // `unconfiguredReason`
        remoteUnreachable,  // `message`, `fallbackVerified`
        off,                // remote mode, configured, no failure recorded
        probing,
        appleReady,
        appleUnavailable,
    };
    enum class RemoteUnconfiguredReason { missingEndpoint, missingModel, missingAPIKey };

    Case state = Case::probing;
    LocalSTTEngine engine = LocalSTTEngine::parakeetTdtV3;
    std::optional<double> fractionCompleted;
    RemoteUnconfiguredReason unconfiguredReason = RemoteUnconfiguredReason::missingEndpoint;
    QString message;
    bool fallbackVerified = false;

    static STTHealth ready(LocalSTTEngine e) { return {Case::ready, e, {}, {}, {}, false}; }
    static STTHealth installing(LocalSTTEngine e, std::optional<double> f) { return {Case::installing, e, f, {}, {}, false}; }
    static STTHealth unavailable(LocalSTTEngine e) { return {Case::unavailable, e, {}, {}, {}, false}; }
    static STTHealth remoteUnconfigured(RemoteUnconfiguredReason r) {
        return {Case::remoteUnconfigured, {}, {}, r, {}, false};
    }
    static STTHealth remoteUnreachable(QString m, bool verified) {
        return {Case::remoteUnreachable, {}, {}, {}, std::move(m), verified};
    }
    static STTHealth off() { return {Case::off, {}, {}, {}, {}, false}; }
    static STTHealth probing() { return {Case::probing, {}, {}, {}, {}, false}; }
    static STTHealth appleReady() { return {Case::appleReady, {}, {}, {}, {}, false}; }
    static STTHealth appleUnavailable() { return {Case::appleUnavailable, {}, {}, {}, {}, false}; }

    bool operator==(const STTHealth&) const = default;
};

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

    static SmoothingHealth installing(std::optional<double> f) { return {Case::installing, f, {}, {}, {}}; }
    static SmoothingHealth ready(SmoothingBackendKind k) { return {Case::ready, {}, std::move(k), {}, {}}; }
    static SmoothingHealth degraded(SmoothingBackendChoice r, SmoothingBackendKind k, BackendResolution::Banner b) {
        return {Case::degraded, {}, std::move(k), r, b};
    }
    static SmoothingHealth unavailable(SmoothingBackendChoice r, std::optional<BackendResolution::Banner> b) {
        return {Case::unavailable, {}, {}, r, b};
    }
    static SmoothingHealth off() { return {Case::off, {}, {}, {}, {}}; }
    static SmoothingHealth probing() { return {Case::probing, {}, {}, {}, {}}; }

    bool operator==(const SmoothingHealth&) const = default;
};

// A published health value with observers: what a health monitor offers the
// menu bar. GUI thread only. Observers run after every assignment.
template <typename Health> class HealthChannel {
public:
    using Observer = std::function<void(const Health&)>;

    const Health& health() const { return health_; }
    void setHealth(Health health) {
        health_ = std::move(health);
        const auto observers = observers_; // an observer may remove itself
        for (const auto& [id, observer] : observers) {
            observer(health_);
        }
    }
    int observe(Observer observer) {
        observers_.emplace(nextId_, std::move(observer));
        return nextId_++;
    }
    void removeObserver(int id) { observers_.erase(id); }

private:
    Health health_{};
    std::map<int, Observer> observers_;
    int nextId_ = 1;
};

using STTHealthChannel = HealthChannel<STTHealth>;
using SmoothingHealthChannel = HealthChannel<SmoothingHealth>;

// One row of the panel's health section.
struct TrayHealthSnapshot {
    enum class Tint { green, amber, red, neutral };

    QString label;
    QString detail;
    Tint tint = Tint::neutral;

    bool operator==(const TrayHealthSnapshot&) const = default;
};

// Health values to panel rows. Pure; any thread.
namespace TrayHealthMapper {
TrayHealthSnapshot smoothingSnapshot(const SmoothingHealth& health);
TrayHealthSnapshot sttSnapshot(const STTHealth& health);
// "lädt 43 %" for 0.426; "lädt …" without a fraction.
QString loadingDetail(std::optional<double> fraction);
// What a press says when the engine the health names cannot take dictation.
QString preCheckBlockedMessage(const STTHealth& health);
} // namespace TrayHealthMapper

} // namespace wf
