#pragma once

#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace wf {

// Subject domain of the Layer-3 prompt; `general` adds no glossary (domain
// off). Raw value = case name.
enum class DomainPreset { general, it, coding, medicine, law };

inline constexpr std::array<DomainPreset, 5> kAllDomainPresets{
    DomainPreset::general, DomainPreset::it, DomainPreset::coding, DomainPreset::medicine, DomainPreset::law};

// The choices the settings offer; the off case is a switch of its own.
inline constexpr std::array<DomainPreset, 4> kDomainPresetPickerCases{
    DomainPreset::it, DomainPreset::coding, DomainPreset::medicine, DomainPreset::law};

QString rawValue(DomainPreset value);
std::optional<DomainPreset> domainPresetFromRaw(const QString& raw);

// German label for the settings.
QString displayName(DomainPreset value);
// Technical terms of the domain the model must not translate, in prompt
// order; empty for `general`.
const std::vector<QString>& glossary(DomainPreset value);

} // namespace wf
