#include "EgressAPI/EgressAPIServer.h"

#include "EgressAPI/EgressEventHub.h"
#include "EgressAPI/EgressHostPolicy.h"
#include "EgressAPI/EgressPartialBus.h"
#include "EgressAPI/EgressRouter.h"
#include "EgressAPI/TranscriptEventJSON.h"
#include "Logging/AppLog.h"

#include <asio.hpp>
#include <deque>
#include <future>
#include <map>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

namespace wf {

namespace {

void log(AppLog::Level level, const QString& message, const QString& event, const LogMeta& meta = {}) {
    AppLog::emit(AppLog::Category::egressApi, level, message, event, meta);
}

LogError asLogError(const std::error_code& error) {
    return {QString::fromStdString(error.category().name()), QString::fromStdString(error.message())};
}

template <class Duration> asio::steady_timer::duration toTimer(Duration duration) {
    return std::chrono::duration_cast<asio::steady_timer::duration>(duration);
}

constexpr std::size_t kReadChunk = 4096;

const QByteArray kStreamHead = QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                                                 "Content-Type: text/event-stream; charset=utf-8\r\n"
                                                 "Cache-Control: no-store\r\n"
                                                 "Connection: close\r\n"
                                                 "X-Accel-Buffering: no\r\n"
                                                 "\r\n");
const QByteArray kKeepalive = QByteArrayLiteral(":keepalive\n\n");

QByteArray frame(const QByteArray& json) {
    return QByteArrayLiteral("data: ") + json + QByteArrayLiteral("\n\n");
}

EgressHTTPResponse parseErrorResponse(const EgressHTTPParseError& error) {
    using Kind = EgressHTTPParseError::Kind;
    switch (error.kind) {
    case Kind::methodNotAllowed: {
        auto response = EgressHTTPResponse::plain(405, QStringLiteral("Method Not Allowed"),
                                                  QStringLiteral("method ") + error.detail +
                                                      QStringLiteral(" not allowed"));
        response.headers[QStringLiteral("Allow")] = QStringLiteral("GET");
        return response;
    }
    case Kind::headerTooLarge:
        return EgressHTTPResponse::plain(431, QStringLiteral("Request Header Fields Too Large"),
                                         QStringLiteral("headers exceed limit"));
    case Kind::malformed:
    case Kind::notUTF8:
        break;
    }
    return EgressHTTPResponse::plain(400, QStringLiteral("Bad Request"), QStringLiteral("malformed request"));
}

} // namespace

class EgressConnectionSession;

// Everything that lives on the server's thread.
struct EgressAPIServer::Impl {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;

    struct OpenSession {
        std::shared_ptr<EgressConnectionSession> session;
        std::uint64_t runGeneration = 0; // the run that accepted it
    };

    EgressAPIServer* owner = nullptr; // cleared by the destructor
    std::mutex lock;                  // guards the fields below
    std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> acceptors;
    // Listeners of ended runs: shut down already, closed on the server thread.
    std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> retired;
    bool isRunning = false;
    std::uint64_t generation = 0; // a new run's acceptors never see an old run's completions
    EgressAccessMode accessMode = EgressAccessMode::loopback;
    EgressAuthenticationMode authMode = EgressAuthenticationMode::bearerToken;
    EgressHistoryProvider historyProvider;
    std::map<EgressConnectionSession*, OpenSession> sessions;

    std::shared_ptr<EgressEventHub> hub;
    std::shared_ptr<EgressPartialBus> partialBus;
    std::shared_ptr<EgressTokenStore> tokenStore;
    EgressConnectionLimits limits;
    EgressServerTuning tuning;
    EgressRateLimiter rateLimiter;
    EgressConnectionLimiter connectionLimiter;

    Impl(EgressConnectionLimits limits_, EgressServerTuning tuning_)
        : limits(limits_)
        , tuning(tuning_)
        , rateLimiter(tuning_.rateLimitRequests, tuning_.rateLimitWindow)
        , connectionLimiter(limits_.maxTotal, limits_.maxPerHost) {}

    bool onServerThread() const { return std::this_thread::get_id() == thread.get_id(); }

    void accept(const std::shared_ptr<asio::ip::tcp::acceptor>& acceptor, std::uint64_t runGeneration);
    void handle(asio::ip::tcp::socket socket, std::uint64_t runGeneration);
    void listenerFailed(const std::error_code& error, std::uint64_t runGeneration);
    void sessionClosed(EgressConnectionSession* session, const QString& remoteHost);
    // Ends the current run; returns its generation. Any thread, also while the
    // server thread is busy: its listeners are shut down here, so the port is
    // free again when this returns; closing them is left to closeRun().
    std::uint64_t endRun();
    // Closes the listeners of ended runs and every session of the run
    // `ended` and before; ends every stream unless a newer run is up. Server
    // thread. Runs late when the server thread was busy: a run started in
    // the meantime keeps its listeners and sessions.
    void closeRun(std::uint64_t ended);
    void shutDown() { closeRun(endRun()); } // server thread
};

// One accepted connection: reads one request head, answers it (a response,
// or an event stream) and closes. Lives on the server's thread only.
class EgressConnectionSession : public std::enable_shared_from_this<EgressConnectionSession> {
public:
    using OnClose = std::function<void(EgressConnectionSession*)>;

    EgressConnectionSession(asio::ip::tcp::socket socket, EgressRouter router, EgressAPIServer::Impl* server,
                            QString remoteHost, OnClose onClose)
        : socket_(std::move(socket))
        , deadline_(socket_.get_executor())
        , keepalive_(socket_.get_executor())
        , router_(std::move(router))
        , server_(server)
        , remoteHost_(std::move(remoteHost))
        , onClose_(std::move(onClose))
        , connectedAt_(std::chrono::steady_clock::now()) {}

    void begin() {
        armDeadline(server_->limits.headerTimeout, QStringLiteral("header"));
        readHead();
    }

    void teardown() {
        if (tornDown_) {
            return;
        }
        tornDown_ = true;
        deadline_.cancel();
        keepalive_.cancel();
        events_.cancel();
        partials_.cancel();
        logStreamEnd();
        std::error_code ignored;
        socket_.close(ignored);
        if (auto onClose = std::move(onClose_)) {
            onClose(this);
        }
    }

private:
    void armDeadline(std::chrono::duration<double> after, const QString& phase) {
        deadline_.expires_after(toTimer(after));
        deadline_.async_wait([weak = weak_from_this(), phase](const std::error_code& error) {
            auto self = weak.lock();
            if (error || !self || self->tornDown_) {
                return;
            }
            if (!phase.isEmpty()) {
                log(AppLog::Level::warning, QStringLiteral("connection timed out"),
                    QStringLiteral("egressApi.connection.timeout"),
                    {{QStringLiteral("phase"), phase}, {QStringLiteral("remoteHost"), self->remoteHost_}});
            }
            self->teardown();
        });
    }

    void readHead() {
        socket_.async_read_some(asio::buffer(chunk_),
                                [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                    self->onHeadBytes(error, count);
                                });
    }

    void onHeadBytes(const std::error_code& error, std::size_t count) {
        if (tornDown_) {
            return;
        }
        if (error == asio::error::eof) {
            teardown(); // the client finished sending without a complete head
            return;
        }
        if (error) {
            AppLog::emit(AppLog::Category::egressApi, AppLog::Level::debug, QStringLiteral("receive failed"),
                         QStringLiteral("egressApi.client.receiveError"), {}, std::nullopt,
                         asLogError(error));
            teardown();
            return;
        }
        buffer_.append(chunk_.data(), qsizetype(count));
        const auto end = EgressHTTPRequest::headerEndIndex(buffer_);
        if (end) {
            deadline_.cancel();
            if (*end < 0) {
                respondAndClose(parseErrorResponse({EgressHTTPParseError::Kind::headerTooLarge, {}}));
                return;
            }
            auto request = EgressHTTPRequest::parse(QByteArrayView(buffer_).first(*end));
            if (!request) {
                respondAndClose(parseErrorResponse(request.error()));
                return;
            }
            process(*request);
            return;
        }
        if (buffer_.size() > EgressHTTPRequest::kMaxHeadBytes) {
            deadline_.cancel();
            respondAndClose(parseErrorResponse({EgressHTTPParseError::Kind::headerTooLarge, {}}));
            return;
        }
        readHead();
    }

    void process(const EgressHTTPRequest& request) {
        if (!server_->rateLimiter.allow(remoteHost_, EgressRateLimiter::Clock::now())) {
            log(AppLog::Level::warning, QStringLiteral("rate limited"),
                QStringLiteral("egressApi.rateLimit.deny"), {{QStringLiteral("remoteHost"), remoteHost_}});
            auto response = EgressHTTPResponse::plain(429, QStringLiteral("Too Many Requests"),
                                                      QStringLiteral("rate limit exceeded"));
            response.headers[QStringLiteral("Retry-After")] = QStringLiteral("10");
            respondAndClose(response);
            return;
        }
        auto routed = router_.route(request);
        std::visit(
            [this](auto& answer) {
                using T = std::decay_t<decltype(answer)>;
                if constexpr (std::is_same_v<T, EgressRouterResponse::Finished>) {
                    respondAndClose(answer.response);
                } else if constexpr (std::is_same_v<T, EgressRouterResponse::EventStream>) {
                    events_ = std::move(answer.stream);
                    std::vector<QByteArray> initial;
                    for (const auto& event : answer.initial) {
                        initial.push_back(frame(TranscriptEventJSON::encode(event)));
                    }
                    startStream(initial);
                } else if constexpr (std::is_same_v<T, EgressRouterResponse::PartialStream>) {
                    partials_ = std::move(answer.stream);
                    startStream({});
                } else {
                    // The completion may run on any thread: it only posts back here.
                    auto weak = weak_from_this();
                    auto executor = socket_.get_executor();
                    answer.produce([weak, executor](EgressHTTPResponse response) {
                        asio::post(executor, [weak, response = std::move(response)] {
                            if (auto self = weak.lock()) {
                                self->respondAndClose(response);
                            }
                        });
                    });
                }
            },
            routed.value);
    }

    void respondAndClose(const EgressHTTPResponse& response) {
        if (tornDown_) {
            return;
        }
        armDeadline(server_->limits.writeTimeout, QStringLiteral("write"));
        closeAfterWrites_ = true;
        enqueue(response.serialize());
    }

    void startStream(const std::vector<QByteArray>& initial) {
        streaming_ = true;
        enqueue(kStreamHead);
        for (const auto& bytes : initial) {
            enqueue(bytes);
            ++eventsSent_;
        }
        auto weak = weak_from_this();
        auto executor = socket_.get_executor();
        auto wake = [weak, executor] {
            asio::post(executor, [weak] {
                if (auto self = weak.lock()) {
                    self->drainStream();
                }
            });
        };
        events_.setWakeHandler(wake);
        partials_.setWakeHandler(wake);
        scheduleKeepalive();
    }

    void drainStream() {
        if (tornDown_ || closeAfterWrites_) {
            return;
        }
        while (auto event = events_.next()) {
            enqueue(frame(TranscriptEventJSON::encode(*event)));
            ++eventsSent_;
        }
        while (auto partial = partials_.next()) {
            enqueue(frame(TranscriptEventJSON::encode(*partial)));
            ++eventsSent_;
        }
        // A default (empty) stream counts as finished: only the one in use decides.
        const bool finished = events_.isFinished() && partials_.isFinished();
        if (finished) {
            keepalive_.cancel();
            logStreamEnd();
            closeAfterWrites_ = true;
            if (!writing_) {
                closeGracefully();
            }
        }
    }

    void scheduleKeepalive() {
        keepalive_.expires_after(toTimer(server_->tuning.keepaliveInterval));
        keepalive_.async_wait([weak = weak_from_this()](const std::error_code& error) {
            auto self = weak.lock();
            if (error || !self || self->tornDown_ || self->closeAfterWrites_) {
                return;
            }
            self->enqueue(kKeepalive);
            self->scheduleKeepalive();
        });
    }

    void logStreamEnd() {
        if (!streaming_ || streamEndLogged_) {
            return;
        }
        streamEndLogged_ = true;
        const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - connectedAt_);
        log(AppLog::Level::debug, QStringLiteral("client disconnect"),
            QStringLiteral("egressApi.client.disconnect"),
            {{QStringLiteral("eventsSent"), QString::number(eventsSent_)},
             {QStringLiteral("durationMs"), QString::number(duration.count())}});
    }

    // Asio allows one write at a time per socket: writes queue here.
    void enqueue(QByteArray bytes) {
        if (tornDown_) {
            return;
        }
        if (streaming_ && queue_.empty() && !closeAfterWrites_) {
            armDeadline(server_->limits.writeTimeout, QStringLiteral("stream"));
        }
        queue_.push_back(std::move(bytes));
        writeNext();
    }

    void writeNext() {
        if (writing_ || queue_.empty() || tornDown_) {
            return;
        }
        writing_ = true;
        asio::async_write(socket_,
                          asio::buffer(queue_.front().constData(), std::size_t(queue_.front().size())),
                          [self = shared_from_this()](const std::error_code& error, std::size_t) {
                              self->onWritten(error);
                          });
    }

    void onWritten(const std::error_code& error) {
        writing_ = false;
        if (tornDown_) {
            return;
        }
        if (error) {
            teardown();
            return;
        }
        queue_.pop_front();
        if (!queue_.empty()) {
            writeNext();
            return;
        }
        if (closeAfterWrites_) {
            closeGracefully();
        } else if (streaming_) {
            deadline_.cancel();
        }
    }

    // Shut down sending, then read and drop what the client still sends
    // (bounded in time and bytes) before closing: closing with unread bytes
    // would make the kernel reset the connection and could destroy the
    // response before the client has read it.
    void closeGracefully() {
        std::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        armDeadline(server_->tuning.drainTimeout, {});
        drain();
    }

    void drain() {
        socket_.async_read_some(asio::buffer(chunk_),
                                [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                    if (self->tornDown_) {
                                        return;
                                    }
                                    self->drained_ += count;
                                    if (error || self->drained_ > self->server_->tuning.drainMaxBytes) {
                                        self->teardown();
                                        return;
                                    }
                                    self->drain();
                                });
    }

    asio::ip::tcp::socket socket_;
    asio::steady_timer deadline_;
    asio::steady_timer keepalive_;
    EgressRouter router_;
    EgressAPIServer::Impl* server_; // outlives every handler: it owns the io_context
    QString remoteHost_;
    OnClose onClose_;
    std::chrono::steady_clock::time_point connectedAt_;

    std::array<char, kReadChunk> chunk_{};
    QByteArray buffer_;
    std::deque<QByteArray> queue_;
    bool writing_ = false;
    bool closeAfterWrites_ = false;
    bool tornDown_ = false;
    bool streaming_ = false;
    bool streamEndLogged_ = false;
    std::size_t drained_ = 0;
    std::int64_t eventsSent_ = 0;
    EgressEventStream<TranscriptEvent> events_;
    EgressEventStream<EgressPartialEvent> partials_;
};

void EgressAPIServer::Impl::accept(const std::shared_ptr<asio::ip::tcp::acceptor>& acceptor,
                                   std::uint64_t runGeneration) {
    acceptor->async_accept(
        [self = this, acceptor, runGeneration](const std::error_code& error, asio::ip::tcp::socket socket) {
            if (error == asio::error::operation_aborted) {
                return;
            }
            {
                std::lock_guard guard(self->lock);
                if (runGeneration != self->generation) {
                    return;
                }
            }
            if (error) {
                // A connection the client gave up while it waited is no listener failure.
                if (error == asio::error::connection_aborted) {
                    self->accept(acceptor, runGeneration);
                    return;
                }
                self->listenerFailed(error, runGeneration);
                return;
            }
            self->handle(std::move(socket), runGeneration);
            self->accept(acceptor, runGeneration);
        });
}

void EgressAPIServer::Impl::handle(asio::ip::tcp::socket socket, std::uint64_t runGeneration) {
    bool running = false;
    EgressAccessMode mode{};
    EgressAuthenticationMode auth{};
    EgressHistoryProvider provider;
    {
        std::lock_guard guard(lock);
        running = isRunning && generation == runGeneration;
        mode = accessMode;
        auth = authMode;
        provider = historyProvider;
    }
    std::error_code error;
    if (!running) {
        socket.close(error);
        return;
    }
    const auto endpoint = socket.remote_endpoint(error);
    const std::optional<QString> address =
        error ? std::nullopt : std::optional(QString::fromStdString(endpoint.address().to_string()));
    const QString hostKey = EgressAPIServer::remoteHostKey(address);
    const bool clientIsLoopback = address && EgressHostPolicy::isLoopback(*address);
    if (!EgressAPIServer::acceptsConnection(mode, clientIsLoopback)) {
        log(AppLog::Level::warning, QStringLiteral("non-loopback client in loopback mode"),
            QStringLiteral("egressApi.connection.deny"),
            {{QStringLiteral("remoteHost"), hostKey}, {QStringLiteral("accessMode"), rawValue(mode)}});
        socket.close(error);
        return;
    }
    if (!connectionLimiter.acquire(hostKey)) {
        log(AppLog::Level::warning, QStringLiteral("connection limit reached"),
            QStringLiteral("egressApi.connection.deny"), {{QStringLiteral("remoteHost"), hostKey}});
        socket.close(error);
        return;
    }
    EgressRouter router({tokenStore, hub, partialBus, provider, mode, auth, clientIsLoopback});
    auto session = std::make_shared<EgressConnectionSession>(
        std::move(socket), std::move(router), this, hostKey,
        [this, hostKey](EgressConnectionSession* closed) { sessionClosed(closed, hostKey); });
    log(AppLog::Level::debug, QStringLiteral("client connect"), QStringLiteral("egressApi.client.connect"),
        {{QStringLiteral("remote"), error ? QStringLiteral("unknown")
                                          : QString::fromStdString(endpoint.address().to_string()) + u':' +
                                                QString::number(endpoint.port())}});
    {
        std::lock_guard guard(lock);
        sessions.emplace(session.get(), OpenSession{session, runGeneration});
    }
    session->begin();
}

void EgressAPIServer::Impl::sessionClosed(EgressConnectionSession* session, const QString& remoteHost) {
    std::shared_ptr<EgressConnectionSession> keep; // released outside the lock
    {
        std::lock_guard guard(lock);
        auto found = sessions.find(session);
        if (found == sessions.end()) {
            return;
        }
        keep = std::move(found->second.session);
        sessions.erase(found);
    }
    connectionLimiter.release(remoteHost);
}

std::uint64_t EgressAPIServer::Impl::endRun() {
    std::lock_guard guard(lock);
    const std::uint64_t ended = generation;
    isRunning = false;
    ++generation;
    // Shutting a listening socket down stops it listening at once and lets
    // the port be bound again, and unlike closing it may be done beside the
    // server thread's pending accept. The descriptor stays open (closeRun()
    // closes it), so no other socket can take its number meanwhile.
    for (auto& acceptor : acceptors) {
        ::shutdown(acceptor->native_handle(), SHUT_RDWR);
        retired.push_back(std::move(acceptor));
    }
    acceptors.clear();
    return ended;
}

void EgressAPIServer::Impl::closeRun(std::uint64_t ended) {
    std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> taken;
    std::vector<std::shared_ptr<EgressConnectionSession>> open;
    bool newerRunUp = false;
    {
        std::lock_guard guard(lock);
        taken.swap(retired);
        newerRunUp = isRunning;
        for (const auto& [key, entry] : sessions) {
            if (entry.runGeneration <= ended) {
                open.push_back(entry.session);
            }
        }
    }
    for (const auto& acceptor : taken) {
        std::error_code ignored;
        acceptor->close(ignored);
    }
    for (const auto& session : open) {
        session->teardown();
    }
    if (!newerRunUp) {
        hub->cancelAll();
        partialBus->cancelAll();
    }
}

void EgressAPIServer::Impl::listenerFailed(const std::error_code& error, std::uint64_t runGeneration) {
    EgressAccessMode mode{};
    {
        std::lock_guard guard(lock);
        if (runGeneration != generation) {
            return;
        }
        mode = accessMode;
    }
    AppLog::emit(AppLog::Category::egressApi, AppLog::Level::error, QStringLiteral("listener failed"),
                 QStringLiteral("egressApi.server.bindError"),
                 {{QStringLiteral("accessMode"), rawValue(mode)}}, std::nullopt, asLogError(error));
    if (owner) {
        owner->publish(EgressAPIServerState::failed(QString::fromStdString(error.message())));
    }
    shutDown();
}

// ---------------------------------------------------------------------------

QString EgressServerError::description() const {
    switch (kind) {
    case Kind::invalidPort:
        return QStringLiteral("invalid port %1").arg(port);
    case Kind::listenerInitFailed:
        return QStringLiteral("listener init failed on %1:%2: %3").arg(host).arg(port).arg(underlying);
    case Kind::alreadyRunning:
        break;
    }
    return QStringLiteral("egress api server is already running");
}

EgressAPIServer::EgressAPIServer(std::shared_ptr<EgressEventHub> hub,
                                 std::shared_ptr<EgressTokenStore> tokenStore, EgressConnectionLimits limits,
                                 EgressServerTuning tuning)
    : hub_(std::move(hub))
    , partialBus_(std::make_shared<EgressPartialBus>())
    , tokenStore_(std::move(tokenStore))
    , limits_(limits)
    , tuning_(tuning)
    , impl_(std::make_unique<Impl>(limits, tuning)) {
    qRegisterMetaType<EgressAPIServerState>();
    impl_->owner = this;
    impl_->hub = hub_;
    impl_->partialBus = partialBus_;
    impl_->tokenStore = tokenStore_;
    impl_->thread = std::thread([impl = impl_.get()] {
        pthread_setname_np(pthread_self(), "wf.egress.api");
        impl->io.run();
    });
}

EgressAPIServer::~EgressAPIServer() {
    Impl* impl = impl_.get();
    std::promise<void> done;
    asio::post(impl->io, [impl, &done] {
        impl->owner = nullptr;
        impl->shutDown();
        done.set_value();
    });
    done.get_future().wait();
    impl->work.reset();
    impl->io.stop();
    impl->thread.join();
    // Destroying impl_ destroys the io_context with every handler still queued.
}

std::expected<void, EgressServerError> EgressAPIServer::start(std::uint16_t port, EgressAccessMode accessMode,
                                                              EgressAuthenticationMode authMode) {
    std::unique_lock guard(impl_->lock);
    if (impl_->isRunning) {
        return std::unexpected(EgressServerError::alreadyRunning());
    }
    if (port == 0) {
        return std::unexpected(EgressServerError::invalidPort(port));
    }
    publish(EgressAPIServerState::starting());

    using asio::ip::tcp;
    std::vector<std::shared_ptr<tcp::acceptor>> created;
    auto open = [&](const tcp::endpoint& endpoint, bool v6Only) -> std::error_code {
        auto acceptor = std::make_shared<tcp::acceptor>(impl_->io);
        std::error_code error;
        acceptor->open(endpoint.protocol(), error);
        if (!error) {
            acceptor->set_option(tcp::acceptor::reuse_address(true), error);
        }
        if (!error && endpoint.protocol() == tcp::v6()) {
            acceptor->set_option(asio::ip::v6_only(v6Only), error);
        }
        if (!error) {
            acceptor->bind(endpoint, error);
        }
        if (!error) {
            acceptor->listen(asio::socket_base::max_listen_connections, error);
        }
        if (!error) {
            created.push_back(acceptor);
        }
        return error;
    };
    // No IPv6 on this machine: the IPv6 side is left out, not an error.
    auto ipv6Missing = [](const std::error_code& error) {
        return error == asio::error::address_family_not_supported ||
               error == std::errc::address_not_available;
    };
    std::error_code failure;
    if (bindsLoopbackOnly(accessMode)) {
        failure = open({asio::ip::address_v4::loopback(), port}, true);
        if (!failure) {
            if (auto error = open({asio::ip::address_v6::loopback(), port}, true);
                error && !ipv6Missing(error)) {
                failure = error;
            }
        }
    } else {
        failure = open({asio::ip::address_v6::any(), port}, false); // both families
        if (failure && ipv6Missing(failure)) {
            failure = open({asio::ip::address_v4::any(), port}, false);
        }
    }
    if (failure) {
        for (const auto& acceptor : created) {
            std::error_code ignored;
            acceptor->close(ignored);
        }
        const EgressServerError error{EgressServerError::Kind::listenerInitFailed, port, rawValue(accessMode),
                                      QString::fromStdString(failure.message())};
        publish(EgressAPIServerState::failed(error.description()));
        return std::unexpected(error);
    }
    impl_->acceptors = created;
    impl_->isRunning = true;
    impl_->accessMode = accessMode;
    impl_->authMode = authMode;
    const std::uint64_t runGeneration = ++impl_->generation;
    for (const auto& acceptor : created) {
        asio::post(impl_->io,
                   [impl = impl_.get(), acceptor, runGeneration] { impl->accept(acceptor, runGeneration); });
    }
    publish(
        EgressAPIServerState::running(port, accessMode, authMode == EgressAuthenticationMode::bearerToken));
    log(AppLog::Level::notice, QStringLiteral("egress api server started"),
        QStringLiteral("egressApi.server.start"),
        {{QStringLiteral("port"), QString::number(port)},
         {QStringLiteral("accessMode"), rawValue(accessMode)},
         {QStringLiteral("authMode"), rawValue(authMode)}});
    if (accessMode == EgressAccessMode::lanPlaintext) {
        log(AppLog::Level::notice, QStringLiteral("lan plaintext mode armed"),
            QStringLiteral("egressApi.lan.plaintext"),
            {{QStringLiteral("port"), QString::number(port)},
             {QStringLiteral("authMode"), rawValue(authMode)}});
    }
    return {};
}

void EgressAPIServer::stop() {
    const std::uint64_t ended = impl_->endRun(); // the port is free from here on
    if (impl_->onServerThread()) {
        impl_->closeRun(ended);
    } else {
        // The sessions close on the server thread; when it is busy longer,
        // they close once it is free again.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        asio::post(impl_->io, [impl = impl_.get(), done, ended] {
            impl->closeRun(ended);
            done->set_value();
        });
        if (finished.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) {
            log(AppLog::Level::warning, QStringLiteral("listener release timed out"),
                QStringLiteral("egressApi.server.releaseTimeout"));
        }
    }
    publish(EgressAPIServerState::stopped());
    log(AppLog::Level::notice, QStringLiteral("egress api server stopped"),
        QStringLiteral("egressApi.server.stop"));
}

EgressAPIServerState EgressAPIServer::state() const {
    std::lock_guard guard(stateLock_);
    return state_;
}

void EgressAPIServer::setHistoryProvider(EgressHistoryProvider provider) {
    std::lock_guard guard(impl_->lock);
    impl_->historyProvider = std::move(provider);
}

void EgressAPIServer::publish(const EgressAPIServerState& state) {
    {
        std::lock_guard guard(stateLock_);
        state_ = state;
    }
    Q_EMIT stateChanged(state);
}

bool EgressAPIServer::acceptsConnection(EgressAccessMode accessMode, bool clientIsLoopback) {
    return !bindsLoopbackOnly(accessMode) || clientIsLoopback;
}

QString EgressAPIServer::remoteHostKey(const std::optional<QString>& address) {
    return address && !address->isEmpty() ? *address : QStringLiteral("unknown");
}

} // namespace wf
