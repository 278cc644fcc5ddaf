#pragma once

#include <QString>
#include <array>
#include <optional>

namespace wf {

// Who may reach the local transcript API: this machine only, the tailnet, or
// the local network without TLS. Raw value = case name.
enum class EgressAccessMode { loopback, tailnet, lanPlaintext };

inline constexpr std::array<EgressAccessMode, 3> kAllEgressAccessModes{
    EgressAccessMode::loopback, EgressAccessMode::tailnet, EgressAccessMode::lanPlaintext};

QString rawValue(EgressAccessMode mode);

// Whether the server listens on the loopback interface only (and turns away
// clients from elsewhere): true for `loopback` and `tailnet`.
constexpr bool bindsLoopbackOnly(EgressAccessMode mode) {
    return mode != EgressAccessMode::lanPlaintext;
}

std::optional<EgressAccessMode> egressAccessModeFromRaw(const QString& raw);

} // namespace wf
