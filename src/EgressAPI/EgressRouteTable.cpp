/*
 * Looks paths up by a linear scan over one fixed table, so a path gets its protection and its
 * endpoint from the same row. An unknown path gives no level, which is distinct from a row marked
 * open.
 */
#include "EgressAPI/EgressRouteTable.h"

#include <array>

namespace wf {

std::span<const EgressRoute> EgressRouteTable::routes() {
    // Built once, on the first call, and kept until the program ends, so the span and the pointers
    // from find() stay valid.
    static const std::array<EgressRoute, 5> table{{
        {QStringLiteral("/api/v1/health"), EgressAuthLevel::open, EgressEndpoint::health},
        {QStringLiteral("/api/v1/transcripts"), EgressAuthLevel::token, EgressEndpoint::transcripts},
        {QStringLiteral("/api/v1/events"), EgressAuthLevel::token, EgressEndpoint::events},
        {QStringLiteral("/api/v1/stream"), EgressAuthLevel::token, EgressEndpoint::stream},
        {QStringLiteral("/api/v1/history"), EgressAuthLevel::token, EgressEndpoint::history},
    }};
    return table;
}

const EgressRoute* EgressRouteTable::find(const QString& path) {
    for (const EgressRoute& route : routes()) {
        if (route.path == path) {
            return &route;
        }
    }
    return nullptr;
}

std::optional<EgressAuthLevel> EgressRouteTable::authLevel(const QString& path) {
    const EgressRoute* route = find(path);
    return route ? std::optional(route->authLevel) : std::nullopt;
}

} // namespace wf
