/*
 * Converts the authentication mode of the transcript API to its stored name and back.
 */
#include "Settings/Domains/EgressAuthenticationMode.h"

#include "Storage/RawValueEnum.h"

namespace wf {

QString rawValue(EgressAuthenticationMode mode) {
    switch (mode) {
    case EgressAuthenticationMode::bearerToken:
        return QStringLiteral("bearerToken");
    case EgressAuthenticationMode::none:
        return QStringLiteral("none");
    }
    // Both enumerators return above; any other number yields a null string.
    return {};
}

std::optional<EgressAuthenticationMode> egressAuthenticationModeFromRaw(const QString& raw) {
    return enumFromRaw(kAllEgressAuthenticationModes, raw);
}

} // namespace wf
