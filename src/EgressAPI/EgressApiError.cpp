/*
 * Turns a refusal code into what the client receives. One switch holds the status, reason phrase
 * and text for each code, and both public functions read from it, so a message fetched alone and
 * the body of the full response cannot drift apart. Nothing here keeps state between calls.
 */
#include "EgressAPI/EgressApiError.h"

namespace wf {

namespace {

// The pointers refer to string literals, which last as long as the program, so a row can be
// returned by value without owning its text.
struct ErrorRow {
    int status;
    const char* reason;
    const char* message;
};

ErrorRow row(EgressApiError error) {
    // Without a default label the compiler can warn when a new enumerator has no row here.
    switch (error) {
    case EgressApiError::hostNotAllowed:
        return {403, "Forbidden", "host not allowed"};
    case EgressApiError::hostNotAllowedOnLan:
        return {403, "Forbidden",
                "host not allowed: use the IP address or the .local name, or enable the bearer token"};
    case EgressApiError::originNotAllowed:
        return {403, "Forbidden", "origin not allowed"};
    case EgressApiError::unknownEndpoint:
        return {404, "Not Found", "unknown endpoint"};
    case EgressApiError::unauthorized:
        return {401, "Unauthorized", "missing or invalid bearer token"};
    case EgressApiError::loopbackOnly:
        return {403, "Forbidden", "endpoint requires a local loopback connection"};
    case EgressApiError::tooManyEventClients:
        return {503, "Service Unavailable", "too many SSE clients"};
    case EgressApiError::tooManyLiveStreamClients:
        return {503, "Service Unavailable", "too many live-stream clients"};
    case EgressApiError::historyNotConfigured:
        return {503, "Service Unavailable", "history endpoint not configured"};
    case EgressApiError::unsupportedFormat:
        return {400, "Bad Request", "unsupported format (json|csv|markdown)"};
    case EgressApiError::unknownPrivacy:
        return {400, "Bad Request", "unknown privacy (redacted|full)"};
    case EgressApiError::fullPrivacyNeedsLoopback:
        return {403, "Forbidden", "privacy=full requires a local loopback connection"};
    case EgressApiError::invalidSince:
        return {400, "Bad Request", "invalid since (uint64)"};
    case EgressApiError::invalidDateRange:
        return {400, "Bad Request", "from/to must both be valid ISO-8601 (UTC)"};
    case EgressApiError::exportFailed:
        return {500, "Internal Server Error", "export failed"};
    case EgressApiError::internalError:
        return {500, "Internal Server Error", "internal error"};
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer; it is
    // answered like internalError.
    return {500, "Internal Server Error", "internal error"};
}

} // namespace

QString egressApiErrorMessage(EgressApiError error) {
    return QString::fromUtf8(row(error).message);
}

EgressHTTPResponse egressApiErrorResponse(EgressApiError error) {
    const ErrorRow r = row(error);
    EgressHTTPResponse response =
        EgressHTTPResponse::plain(r.status, QString::fromUtf8(r.reason), QString::fromUtf8(r.message));
    // HTTP expects a challenge with a 401, so this code alone gets the extra header; the 403
    // refusals go out without one.
    if (error == EgressApiError::unauthorized) {
        response.headers[QStringLiteral("WWW-Authenticate")] = QStringLiteral("Bearer realm=\"wort-funk\"");
    }
    return response;
}

} // namespace wf
