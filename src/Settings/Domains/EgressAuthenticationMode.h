#pragma once

#include <QString>
#include <array>
#include <optional>

namespace wf {

// How clients of the local transcript API authenticate. Raw value = case name.
enum class EgressAuthenticationMode { bearerToken, none };

inline constexpr std::array<EgressAuthenticationMode, 2> kAllEgressAuthenticationModes{
    EgressAuthenticationMode::bearerToken, EgressAuthenticationMode::none};

QString rawValue(EgressAuthenticationMode mode);
std::optional<EgressAuthenticationMode> egressAuthenticationModeFromRaw(const QString& raw);

} // namespace wf
