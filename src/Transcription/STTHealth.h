#pragma once

#include "Foundation/HealthChannel.h"
#include "Models/LocalSTTEngine.h"

#include <QString>
#include <optional>

namespace wf {

// Whether speech-to-text can work right now, as the speech-engine health
// monitor publishes it. Value type, compared case by case with all values.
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
    static STTHealth installing(LocalSTTEngine e, std::optional<double> f) {
        return {Case::installing, e, f, {}, {}, false};
    }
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

    // The record gate: whether a recording may start in this state.
    bool canRecord() const {
        switch (state) {
        case Case::ready:
        case Case::off:
        case Case::probing:
        case Case::appleReady:
            return true;
        case Case::remoteUnreachable:
            return fallbackVerified;
        case Case::installing:
        case Case::unavailable:
        case Case::remoteUnconfigured:
        case Case::appleUnavailable:
            return false;
        }
        return true;
    }

    bool operator==(const STTHealth&) const = default;
};

using STTHealthChannel = HealthChannel<STTHealth>;

} // namespace wf
