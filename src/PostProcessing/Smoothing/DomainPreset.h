#pragma once

#include <QString>
#include <array>
#include <optional>

namespace wf {

// Subject domain of the Layer-3 prompt; `general` adds no glossary (domain
// off). Raw value = case name.
enum class DomainPreset { general, it, coding, medicine, law };

inline constexpr std::array<DomainPreset, 5> kAllDomainPresets{DomainPreset::general, DomainPreset::it,
                                                               DomainPreset::coding, DomainPreset::medicine,
                                                               DomainPreset::law};

QString rawValue(DomainPreset value);
std::optional<DomainPreset> domainPresetFromRaw(const QString& raw);

} // namespace wf
