#pragma once

#include "EgressAPI/EgressAPIServerState.h"
#include "EgressAPI/EgressConnectionLimiter.h"
#include "EgressAPI/EgressConnectionLimits.h"
#include "EgressAPI/EgressHistoryProvider.h"
#include "EgressAPI/EgressRateLimiter.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace wf {

class EgressEventHub;
class EgressPartialBus;
class EgressTokenStore;

// Intervals and limits of the server that tests and the benchmark may change;
// the application uses the defaults.
struct EgressServerTuning {
    // Requests per client host and window that present the valid token.
    int rateLimitRequests = 300;
    // All other requests of a client host (without the token or with a
    // wrong one): a budget of their own, so refusals can never use up what
    // the clients with the token are given.
    int openRateLimitRequests = 100;
    std::chrono::duration<double> rateLimitWindow{10.0};
    // Window of the refusal log: per client address and kind of refusal,
    // the first refusal is logged at once and the window's total after it.
    std::chrono::duration<double> refusalLogWindow{10.0};
    std::chrono::duration<double> keepaliveInterval{15.0};
    // After a response: how long and how many unread request bytes the
    // session drains before it closes (closing with unread bytes makes the
    // kernel reset the connection, which can destroy the response).
    std::chrono::duration<double> drainTimeout{1.0};
    std::size_t drainMaxBytes = 64 * 1024;
};

// The listening side of the transcript API: plain HTTP/1.1 on 127.0.0.1 and
// ::1 (every address in the LAN mode), one request per connection, each
// served by its own session. All network work runs on one thread
// ("wf.egress.api") that owns the sockets; start() and stop() are called by
// the supervisor from the GUI thread. The server never restarts itself.
//
// Log: refusals go through a refusal log (counted per window and client
// address); single connections leave only debug lines in the system log.
class EgressAPIServer final : public EgressServerControl {
    Q_OBJECT
public:
    EgressAPIServer(std::shared_ptr<EgressEventHub> hub, std::shared_ptr<EgressTokenStore> tokenStore,
                    EgressConnectionLimits limits = {}, EgressServerTuning tuning = {});
    // Stops as stop() does and ends the server thread, waiting at most about
    // one second: a thread stuck in a handler (a keyring or history call)
    // is left to end on its own, with everything it uses, once the handler
    // returns. The port is free when the destructor returns.
    ~EgressAPIServer() override;

    // Binds the port and starts accepting. Any thread but the server's.
    std::expected<void, EgressServerError> start(std::uint16_t port, EgressAccessMode accessMode,
                                                 EgressAuthenticationMode authMode) override;
    // Closes the listeners and every session and ends every stream; publishes
    // `stopped`. Any thread but the server's; returns within about 0.5 s. The
    // port is free when it returns, also when the server thread is busy
    // (its sessions then close once it is free again), so a start or a port
    // probe right after it sees no listener of this server.
    void stop() override;
    EgressAPIServerState state() const override;

    // Set once before the first start; read for each connection.
    void setHistoryProvider(EgressHistoryProvider provider);

    const std::shared_ptr<EgressEventHub>& hub() const { return hub_; }
    const std::shared_ptr<EgressPartialBus>& partialBus() const { return partialBus_; }
    const std::shared_ptr<EgressTokenStore>& tokenStore() const { return tokenStore_; }
    const EgressConnectionLimits& connectionLimits() const { return limits_; }

    // Connections of this mode are served from a client with this address.
    static bool acceptsConnection(EgressAccessMode accessMode, bool clientIsLoopback);
    // The key under which one client machine's connections and requests are
    // counted: its address in text form without port, "unknown" when absent.
    static QString remoteHostKey(const std::optional<QString>& address);

    struct Impl;

private:
    void publish(const EgressAPIServerState& state);

    std::shared_ptr<EgressEventHub> hub_;
    std::shared_ptr<EgressPartialBus> partialBus_;
    std::shared_ptr<EgressTokenStore> tokenStore_;
    EgressConnectionLimits limits_;
    EgressServerTuning tuning_;
    mutable std::mutex stateLock_;
    EgressAPIServerState state_;
    // Shared with the server thread, which may outlive this object.
    std::shared_ptr<Impl> impl_;
    // Set by the server thread once it has let go of `impl_`.
    std::shared_ptr<std::promise<void>> threadEnded_ = std::make_shared<std::promise<void>>();
};

} // namespace wf
