/*
 * Converts the access mode of the transcript API to its stored name and back.
 */
#include "Settings/Domains/EgressAccessMode.h"

#include "Storage/RawValueEnum.h"

namespace wf {

QString rawValue(EgressAccessMode mode) {
    switch (mode) {
    case EgressAccessMode::loopback:
        return QStringLiteral("loopback");
    case EgressAccessMode::tailnet:
        return QStringLiteral("tailnet");
    case EgressAccessMode::lanPlaintext:
        return QStringLiteral("lanPlaintext");
    }
    // Reached only by a number outside the enumerators, which yields a null string.
    return {};
}

std::optional<EgressAccessMode> egressAccessModeFromRaw(const QString& raw) {
    return enumFromRaw(kAllEgressAccessModes, raw);
}

} // namespace wf
