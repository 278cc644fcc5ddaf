#pragma once

#include "EgressAPI/EgressHTTPResponse.h"

#include <QString>

namespace wf {

// Every request-level refusal of the router, and the one map from refusal to
// status, reason phrase and plain-text body. Clients read these texts, so
// they are English and fixed.
enum class EgressApiError {
    hostNotAllowed,           // 403
    hostNotAllowedOnLan,      // 403, with the hint for the LAN mode
    originNotAllowed,         // 403
    unknownEndpoint,          // 404
    unauthorized,             // 401, with WWW-Authenticate
    loopbackOnly,             // 403
    tooManyEventClients,      // 503
    tooManyLiveStreamClients, // 503
    historyNotConfigured,     // 503
    unsupportedFormat,        // 400
    unknownPrivacy,           // 400
    fullPrivacyNeedsLoopback, // 403
    invalidSince,             // 400
    invalidDateRange,         // 400
    exportFailed,             // 500
    internalError,            // 500: an exception escaped a handler
};

QString egressApiErrorMessage(EgressApiError error);
EgressHTTPResponse egressApiErrorResponse(EgressApiError error);

} // namespace wf
