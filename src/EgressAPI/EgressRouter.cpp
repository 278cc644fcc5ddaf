/*
 * Answers one request by taking it through checks in a fixed order and stopping at the first
 * refusal: Host and Origin, path lookup, token or loopback rule, then the endpoint's own
 * conditions. Health, transcripts and refusals are complete at once; the two stream routes hand
 * over a live subscription, and history hands over a function that starts the export when called.
 * The router itself keeps nothing between requests but its configuration.
 */
#include "EgressAPI/EgressRouter.h"

#include "EgressAPI/EgressEventHub.h"
#include "EgressAPI/EgressHostPolicy.h"
#include "EgressAPI/EgressPartialBus.h"
#include "EgressAPI/EgressQuery.h"
#include "EgressAPI/EgressTokenStore.h"
#include "EgressAPI/TranscriptEventJSON.h"
#include "Logging/AppLog.h"

#include <limits>

namespace wf {

namespace {

EgressRouterResponse finished(EgressHTTPResponse response) {
    return {EgressRouterResponse::Finished{std::move(response)}};
}

EgressRouterResponse refused(EgressApiError error) {
    return finished(egressApiErrorResponse(error));
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// The hub and the partial bus are used without a null test by their routes, so both must be set.
// The token store, the history provider and the refusal log may be empty; each has its own branch
// for that.
EgressRouter::EgressRouter(Config config)
    : config_(std::move(config)) {}

// With a refusal log, repeats are grouped by client, event and message, but not by meta. Details
// that vary from request to request, such as the path, therefore belong in meta; in the message,
// each new value would open a window of its own.
void EgressRouter::warn(const QString& message, const QString& event, const LogMeta& meta) const {
    if (config_.refusals) {
        config_.refusals->note(config_.remoteHost, {AppLog::Level::warning, message, event, meta},
                               EgressRefusalLog::Clock::now());
        return;
    }
    AppLog::emit(AppLog::Category::egressApi, AppLog::Level::warning, message, event, meta);
}

// A std::exception thrown by a check or an endpoint is logged and becomes internalError. The guard
// covers only work done during this call, not a Deferred function, which runs after route() has
// returned.
EgressRouterResponse EgressRouter::route(const EgressHTTPRequest& request) const {
    try {
        return dispatch(request);
    } catch (const std::exception& error) {
        AppLog::emit(AppLog::Category::egressApi, AppLog::Level::error, QStringLiteral("request failed"),
                     QStringLiteral("egressApi.route.error"), {{QStringLiteral("path"), request.path}},
                     std::nullopt, AppLog::describe(error));
        return refused(EgressApiError::internalError);
    }
}

EgressRouterResponse EgressRouter::dispatch(const EgressHTTPRequest& request) const {
    // This comes before the path lookup, so a foreign Host or Origin is turned away even on the
    // open health route and learns nothing about which paths exist.
    const auto denial = EgressHostPolicy::denial(request.header(QStringLiteral("host")),
                                                 request.header(QStringLiteral("origin")), config_.accessMode,
                                                 config_.authMode, config_.serverPort);
    if (denial) {
        const QString reason = EgressHostPolicy::rawValue(*denial);
        warn(QStringLiteral("request denied: foreign ") + reason, QStringLiteral("egressApi.host.deny"),
             {{QStringLiteral("reason"), reason},
              {QStringLiteral("path"), request.path},
              {QStringLiteral("accessMode"), rawValue(config_.accessMode)}});
        return refused(EgressHostPolicy::error(*denial, config_.accessMode));
    }

    const EgressRoute* route = EgressRouteTable::find(request.path);
    if (route == nullptr) {
        return refused(EgressApiError::unknownEndpoint);
    }
    if (const auto denied = authorize(request, route->authLevel)) {
        return refused(*denied);
    }
    switch (route->endpoint) {
    case EgressEndpoint::health:
        return health(request);
    case EgressEndpoint::transcripts:
        return transcripts(request);
    case EgressEndpoint::events:
        return events(request);
    case EgressEndpoint::stream:
        return stream(request);
    case EgressEndpoint::history:
        return history(request);
    }
    return refused(EgressApiError::unknownEndpoint);
}

std::optional<EgressApiError> EgressRouter::authorize(const EgressHTTPRequest& request,
                                                      EgressAuthLevel level) const {
    switch (level) {
    case EgressAuthLevel::open:
        return std::nullopt;
    case EgressAuthLevel::token:
        // With authentication off, a loopback client passes here without a token, while a client
        // from another machine still goes through the token check. In bearer mode both go through
        // it.
        if (config_.authMode == EgressAuthenticationMode::bearerToken || !config_.clientIsLoopback) {
            return requireValidToken(request);
        }
        return std::nullopt;
    case EgressAuthLevel::loopbackOnly:
        if (config_.clientIsLoopback && config_.accessMode != EgressAccessMode::tailnet) {
            return std::nullopt;
        }
        warn(QStringLiteral("loopbackOnly denied"), QStringLiteral("egressApi.auth.deny"),
             {{QStringLiteral("reason"), QStringLiteral("not-loopback")},
              {QStringLiteral("path"), request.path},
              {QStringLiteral("accessMode"), rawValue(config_.accessMode)},
              {QStringLiteral("clientLoopback"), boolText(config_.clientIsLoopback)}});
        return EgressApiError::loopbackOnly;
    }
    // A level outside the enum is refused rather than let through.
    return EgressApiError::loopbackOnly;
}

// Returns none when the token is accepted. A missing and a wrong token give the client the same
// error; only the log record tells them apart.
std::optional<EgressApiError> EgressRouter::requireValidToken(const EgressHTTPRequest& request) const {
    const std::optional<QString> token = request.bearerToken();
    if (!token) {
        warn(QStringLiteral("auth denied: missing token"), QStringLiteral("egressApi.auth.deny"),
             {{QStringLiteral("reason"), QStringLiteral("missing")}, {QStringLiteral("path"), request.path}});
        return EgressApiError::unauthorized;
    }
    // Without a token store no token can match, so the request is refused.
    if (config_.tokenStore && config_.tokenStore->matches(*token)) {
        return std::nullopt;
    }
    warn(QStringLiteral("auth denied: invalid token"), QStringLiteral("egressApi.auth.deny"),
         {{QStringLiteral("reason"), QStringLiteral("mismatch")}, {QStringLiteral("path"), request.path}});
    return EgressApiError::unauthorized;
}

EgressRouterResponse EgressRouter::health(const EgressHTTPRequest&) const {
    return finished(EgressHTTPResponse::json(200, QStringLiteral("OK"), {{"status", "ok"}}));
}

EgressRouterResponse EgressRouter::transcripts(const EgressHTTPRequest& request) const {
    // A missing or malformed "since" reads as 0, so it is answered like since=0 instead of being
    // refused.
    return finished(EgressHTTPResponse::encodedJson(
        200, QStringLiteral("OK"), config_.hub->recentJson(EgressQuery::since(request).value_or(0))));
}

EgressRouterResponse EgressRouter::events(const EgressHTTPRequest& request) const {
    auto subscription = config_.hub->subscribe();
    if (!subscription) {
        warn(QStringLiteral("client cap reached"), QStringLiteral("egressApi.subscribe.deny"),
             {{QStringLiteral("reason"), QStringLiteral("cap")}});
        return refused(EgressApiError::tooManyEventClients);
    }
    // Read after subscribing, so nothing falls between replay and stream.
    std::vector<TranscriptEvent> initial;
    const auto since = EgressQuery::since(request);
    // Without a valid "since" there is no replay, only the live stream, whereas since=0 does ask
    // the hub for recent events. The largest 64-bit value also skips the call and leaves the
    // replay empty.
    if (since && *since != std::numeric_limits<std::uint64_t>::max()) {
        initial = config_.hub->recent(*since);
    }
    return {EgressRouterResponse::EventStream{subscription->id, std::move(subscription->stream),
                                              std::move(initial)}};
}

// Reads no query item and attaches no replay, unlike events(); the response carries just the
// subscription.
EgressRouterResponse EgressRouter::stream(const EgressHTTPRequest&) const {
    auto subscription = config_.partialBus->subscribe();
    if (!subscription) {
        warn(QStringLiteral("partial client cap reached"), QStringLiteral("egressApi.partial.subscribe.deny"),
             {{QStringLiteral("reason"), QStringLiteral("cap")}});
        return refused(EgressApiError::tooManyLiveStreamClients);
    }
    return {EgressRouterResponse::PartialStream{subscription->id, std::move(subscription->stream)}};
}

EgressRouterResponse EgressRouter::history(const EgressHTTPRequest& request) const {
    // Tested before the query items, so without a provider even a request with invalid items gets
    // historyNotConfigured.
    if (!config_.historyProvider) {
        return refused(EgressApiError::historyNotConfigured);
    }
    // The limit cannot fail: 5000 becomes 1000 and 0 becomes 200. The later items can, and when
    // several are invalid the first failing check decides the answer.
    const int limit = EgressQuery::historyLimit(request);
    const auto format = EgressQuery::historyFormat(request);
    if (!format) {
        return refused(format.error());
    }
    const auto privacy = EgressQuery::historyPrivacy(request);
    if (!privacy) {
        return refused(privacy.error());
    }
    if (*privacy == EgressHistoryPrivacy::full) {
        // The full texts always need a loopback client and a valid token.
        if (!config_.clientIsLoopback || config_.accessMode == EgressAccessMode::tailnet) {
            warn(QStringLiteral("history full denied: non-loopback client or tailnet"),
                 QStringLiteral("egressApi.history.deny"),
                 {{QStringLiteral("reason"), QStringLiteral("full-not-loopback")},
                  {QStringLiteral("accessMode"), rawValue(config_.accessMode)},
                  {QStringLiteral("clientLoopback"), boolText(config_.clientIsLoopback)}});
            return refused(EgressApiError::fullPrivacyNeedsLoopback);
        }
        // In bearer mode authorize() has already checked the token for this route. With
        // authentication off it let the loopback client through unchecked, so the token is asked
        // for here.
        if (config_.authMode == EgressAuthenticationMode::none) {
            if (const auto denied = requireValidToken(request)) {
                return refused(*denied);
            }
        }
    }
    const auto range = EgressQuery::historyRange(request);
    if (!range) {
        return refused(range.error());
    }
    const EgressHistoryRequest exportRequest{*range, limit, *format, *privacy};
    // The deferred function can run after this router is gone, so it captures copies of the
    // provider and the request, not `this`. The static historyHTTPResponse() needs no router
    // either.
    EgressHistoryProvider provider = config_.historyProvider;
    return {EgressRouterResponse::Deferred{
        [provider, exportRequest](std::function<void(EgressHTTPResponse)> completion) {
            provider(exportRequest,
                     [completion = std::move(completion), exportRequest](EgressHistoryResult result) {
                         completion(historyHTTPResponse(result, exportRequest.format, exportRequest.privacy));
                     });
        }}};
}

// The provider's error goes to the log only, and the client gets the fixed exportFailed answer. On
// success the log record holds the size, privacy and format, not the exported text.
EgressHTTPResponse EgressRouter::historyHTTPResponse(const EgressHistoryResult& result,
                                                     EgressHistoryFormat format,
                                                     EgressHistoryPrivacy privacy) {
    if (!result) {
        AppLog::emit(AppLog::Category::egressApi, AppLog::Level::error,
                     QStringLiteral("history export failed"), QStringLiteral("egressApi.history.error"), {},
                     std::nullopt, result.error());
        return egressApiErrorResponse(EgressApiError::exportFailed);
    }
    AppLog::emit(AppLog::Category::egressApi, AppLog::Level::notice, QStringLiteral("history served"),
                 QStringLiteral("egressApi.history.served"),
                 {{QStringLiteral("bytes"), QString::number(result->size())},
                  {QStringLiteral("privacy"), rawValue(privacy)},
                  {QStringLiteral("format"), rawValue(format)}});
    QString contentType;
    switch (format) {
    case EgressHistoryFormat::json:
        contentType = QStringLiteral("application/json; charset=utf-8");
        break;
    case EgressHistoryFormat::csv:
        contentType = QStringLiteral("text/csv; charset=utf-8");
        break;
    case EgressHistoryFormat::markdown:
        contentType = QStringLiteral("text/markdown; charset=utf-8");
        break;
    case EgressHistoryFormat::txt:
        contentType = QStringLiteral("text/plain; charset=utf-8");
        break;
    }
    return {200, QStringLiteral("OK"), {{QStringLiteral("Content-Type"), contentType}}, *result};
}

} // namespace wf
