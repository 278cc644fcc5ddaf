#pragma once

#include <QString>
#include <array>
#include <optional>

namespace wf {

// The user's Layer-3 backend choice, stored in the settings by raw value.
// `automatic` has the raw value "auto".
enum class SmoothingBackendChoice { automatic, llamaCppDefault, appleFM, llamaCppHighQuality, remote, off };

inline constexpr std::array<SmoothingBackendChoice, 6> allSmoothingBackendChoices{
    SmoothingBackendChoice::automatic, SmoothingBackendChoice::llamaCppDefault,
    SmoothingBackendChoice::appleFM,   SmoothingBackendChoice::llamaCppHighQuality,
    SmoothingBackendChoice::remote,    SmoothingBackendChoice::off};

// "auto", "llamaCppDefault", "appleFM", "llamaCppHighQuality", "remote", "off".
QString rawValue(SmoothingBackendChoice choice);
// Absent for any text outside the list.
std::optional<SmoothingBackendChoice> smoothingBackendChoiceFromRaw(const QString& raw);
// German label of the settings rows.
QString displayName(SmoothingBackendChoice choice);
// Whether the settings row standing for `row` is marked while `stored` is the
// choice: equal choices, and the `auto` row while `appleFM` is stored.
bool selectsSettingsRow(SmoothingBackendChoice stored, SmoothingBackendChoice row);

} // namespace wf
