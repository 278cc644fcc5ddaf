#pragma once

#include <QString>
#include <optional>
#include <span>

namespace wf {

// How a route of the transcript API is protected.
enum class EgressAuthLevel {
    open,         // no check
    token,        // the bearer token (see EgressRouter for when it is asked for)
    loopbackOnly, // only a loopback client, and not in tailnet mode; no route uses it today
};

// What a route serves; the router dispatches on it.
enum class EgressEndpoint { health, transcripts, events, stream, history };

struct EgressRoute {
    QString path;
    EgressAuthLevel authLevel;
    EgressEndpoint endpoint;
};

// The one table of the API's routes. Paths are compared exactly: no case
// folding, no trailing-slash or percent-decoding normalisation.
struct EgressRouteTable {
    static std::span<const EgressRoute> routes();
    // The route whose path equals `path`, or nullptr.
    static const EgressRoute* find(const QString& path);
    static std::optional<EgressAuthLevel> authLevel(const QString& path);
};

} // namespace wf
