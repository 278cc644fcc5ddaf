#pragma once

#include "EgressAPI/EgressApiError.h"
#include "EgressAPI/EgressEventStream.h"
#include "EgressAPI/EgressHTTPRequest.h"
#include "EgressAPI/EgressHTTPResponse.h"
#include "EgressAPI/EgressHistoryProvider.h"
#include "EgressAPI/EgressPartialEvent.h"
#include "EgressAPI/EgressRefusalLog.h"
#include "EgressAPI/EgressRouteTable.h"
#include "History/TranscriptEvent.h"
#include "Settings/Domains/EgressAccessMode.h"
#include "Settings/Domains/EgressAuthenticationMode.h"

#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace wf {

class EgressEventHub;
class EgressPartialBus;
class EgressTokenStore;

// What the connection session does with one routed request.
struct EgressRouterResponse {
    // Write the response and close.
    struct Finished {
        EgressHTTPResponse response;
    };
    // Write the event-stream head, the `initial` events, then each event of
    // the stream. Dropping the stream ends the subscription.
    struct EventStream {
        QUuid subscriberId;
        EgressEventStream<TranscriptEvent> stream;
        std::vector<TranscriptEvent> initial;
    };
    // Write the event-stream head, then each partial of the stream.
    struct PartialStream {
        QUuid subscriberId;
        EgressEventStream<EgressPartialEvent> stream;
    };
    // Call `produce` once; the response reaches its completion later, on any
    // thread (the history export runs on the GUI thread).
    struct Deferred {
        std::function<void(std::function<void(EgressHTTPResponse)>)> produce;
    };

    std::variant<Finished, EventStream, PartialStream, Deferred> value;
};

// Turns one parsed request into an answer: Host and Origin policy, then the
// route table, then the route's protection, then the endpoint. The server
// makes one per accepted connection with the modes it runs with; route()
// runs on the server's queue, never fails, and has no side effects but log
// records (refusals through the server's refusal log) and, for the two
// stream routes, the subscription it returns.
//
// Routes of level `token` need the valid bearer token in bearer mode, and
// from any client that is not on loopback whatever the authentication mode:
// with authentication off only this machine reads without a token.
class EgressRouter {
public:
    struct Config {
        std::shared_ptr<EgressTokenStore> tokenStore;
        std::shared_ptr<EgressEventHub> hub;
        std::shared_ptr<EgressPartialBus> partialBus;
        EgressHistoryProvider historyProvider; // empty: the history endpoint answers 503
        EgressAccessMode accessMode = EgressAccessMode::loopback;
        EgressAuthenticationMode authMode = EgressAuthenticationMode::bearerToken;
        bool clientIsLoopback = false; // the peer address is a loopback address
        // Where refusals are counted (per window and client address); none:
        // each refusal is logged on its own.
        std::shared_ptr<EgressRefusalLog> refusals;
        QString remoteHost; // the client's address key, for `refusals`
        // The port the connection came in on; an Origin must name it.
        std::optional<int> serverPort;
    };

    explicit EgressRouter(Config config);

    EgressRouterResponse route(const EgressHTTPRequest& request) const;

private:
    EgressRouterResponse dispatch(const EgressHTTPRequest& request) const;
    // A refusal's warning record.
    void warn(const QString& message, const QString& event, const LogMeta& meta) const;
    std::optional<EgressApiError> authorize(const EgressHTTPRequest& request, EgressAuthLevel level) const;
    std::optional<EgressApiError> requireValidToken(const EgressHTTPRequest& request) const;

    EgressRouterResponse health(const EgressHTTPRequest& request) const;
    EgressRouterResponse transcripts(const EgressHTTPRequest& request) const;
    EgressRouterResponse events(const EgressHTTPRequest& request) const;
    EgressRouterResponse stream(const EgressHTTPRequest& request) const;
    EgressRouterResponse history(const EgressHTTPRequest& request) const;
    static EgressHTTPResponse historyHTTPResponse(const EgressHistoryResult& result,
                                                  EgressHistoryFormat format, EgressHistoryPrivacy privacy);

    Config config_;
};

} // namespace wf
