#include "PostProcessing/Smoothing/DomainPreset.h"

#include "Settings/RawValueEnum.h"

namespace wf {

QString rawValue(DomainPreset value) {
    switch (value) {
    case DomainPreset::general:
        return QStringLiteral("general");
    case DomainPreset::it:
        return QStringLiteral("it");
    case DomainPreset::coding:
        return QStringLiteral("coding");
    case DomainPreset::medicine:
        return QStringLiteral("medicine");
    case DomainPreset::law:
        return QStringLiteral("law");
    }
    return {};
}

std::optional<DomainPreset> domainPresetFromRaw(const QString& raw) {
    return enumFromRaw(kAllDomainPresets, raw);
}

} // namespace wf
