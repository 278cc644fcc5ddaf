/*
 * Serves transcript events and plain responses over HTTP/1.1, one request per connection, with all
 * socket traffic on one thread running an asio io_context. start() opens listeners and posts their
 * accept loops; handle() checks accepted sockets against the run, the access mode and the
 * connection caps, then a session reads the request head, asks the router and answers. The server
 * object and its thread share one Impl, whose mutex guards the run's settings and the session
 * table. A generation number separates an ended run's callbacks and sessions from a newer run's.
 * teardown() ends a session and returns its connection slot.
 */
#include "EgressAPI/EgressAPIServer.h"

#include "EgressAPI/EgressEventHub.h"
#include "EgressAPI/EgressHostPolicy.h"
#include "EgressAPI/EgressPartialBus.h"
#include "EgressAPI/EgressRefusalLog.h"
#include "EgressAPI/EgressRouter.h"
#include "EgressAPI/EgressTokenStore.h"
#include "EgressAPI/TranscriptEventJSON.h"
#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"

#include <QLoggingCategory>
#include <asio.hpp>
#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <sys/socket.h>
#include <thread>

namespace wf {

namespace {

void log(AppLog::Level level, const QString& message, const QString& event, const LogMeta& meta = {}) {
    AppLog::emit(AppLog::Category::egressApi, level, message, event, meta);
}

// One connection's own lines ("client connect", "client disconnect"): debug
// lines of the system log only, never the log file, and only while debug
// logging is switched on for them (QT_LOGGING_RULES, e.g.
// "de.talvik.wort-funk.egress-api.connection.debug=true"), so a flood of
// connections fills neither. The text is made only when it is written.
const QLoggingCategory& connectionCategory() {
    // The QtInfoMsg threshold leaves debug output off until a filter rule turns it on. The static
    // gives the whole process one category object.
    static const QLoggingCategory category("de.talvik.wort-funk.egress-api.connection", QtInfoMsg);
    return category;
}

template <class MakeMessage> void connectionDebug(MakeMessage makeMessage) {
    const QLoggingCategory& category = connectionCategory();
    if (category.isDebugEnabled()) {
        // The message goes through "%s" so that a percent sign in it is not read as a format
        // directive.
        QMessageLogger(nullptr, 0, nullptr, category.categoryName())
            .debug("%s", qUtf8Printable(makeMessage()));
    }
}

LogError asLogError(const std::error_code& error) {
    return {QString::fromStdString(error.category().name()), QString::fromStdString(error.message())};
}

// Limits and tuning may be given in fractional seconds; the cast cuts off what is finer than a
// timer tick. With a nanosecond clock, 2.5 s becomes 2500000000 ticks.
template <class Duration> asio::steady_timer::duration toTimer(Duration duration) {
    return std::chrono::duration_cast<asio::steady_timer::duration>(duration);
}

// Bytes taken per read. It also bounds how far a request head can overshoot its size limit before
// onHeadBytes() refuses it.
constexpr std::size_t kReadChunk = 4096;

// There is no Content-Length: the body of a stream ends when the connection closes, which
// "Connection: close" announces. The X-Accel-Buffering line asks proxies that honour it to pass
// events on at once instead of collecting them.
const QByteArray kStreamHead = QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                                                 "Content-Type: text/event-stream; charset=utf-8\r\n"
                                                 "Cache-Control: no-store\r\n"
                                                 "Connection: close\r\n"
                                                 "X-Accel-Buffering: no\r\n"
                                                 "\r\n");
// In an event stream a line starting with a colon is a comment, so clients ignore it while the
// connection still sees traffic.
const QByteArray kKeepalive = QByteArrayLiteral(":keepalive\n\n");

// Wraps one JSON text as one server-sent event: {"a":1} becomes "data: {"a":1}" followed by an
// empty line, which ends the event. The JSON must hold no raw line break, as that would cut the
// data line short.
QByteArray frame(const QByteArray& json) {
    return QByteArrayLiteral("data: ") + json + QByteArrayLiteral("\n\n");
}

// Maps a parse failure to the answer the client gets. Kinds that leave the switch by break share
// the 400 at the end; the switch has no default, so a compiler can warn about a newly added kind
// that is not handled.
EgressHTTPResponse parseErrorResponse(const EgressHTTPParseError& error) {
    using Kind = EgressHTTPParseError::Kind;
    switch (error.kind) {
    case Kind::methodNotAllowed: {
        auto response = EgressHTTPResponse::plain(405, QStringLiteral("Method Not Allowed"),
                                                  QStringLiteral("method ") + error.detail +
                                                      QStringLiteral(" not allowed"));
        // HTTP requires a 405 answer to list the methods that are allowed.
        response.headers[QStringLiteral("Allow")] = QStringLiteral("GET");
        return response;
    }
    case Kind::methodNotImplemented:
        return EgressHTTPResponse::plain(501, QStringLiteral("Not Implemented"),
                                         QStringLiteral("method not implemented"));
    case Kind::headerTooLarge:
        return EgressHTTPResponse::plain(431, QStringLiteral("Request Header Fields Too Large"),
                                         QStringLiteral("headers exceed limit"));
    case Kind::transferCoding:
        return EgressHTTPResponse::plain(501, QStringLiteral("Not Implemented"),
                                         QStringLiteral("transfer coding not implemented"));
    case Kind::malformed:
    case Kind::notUTF8:
        break;
    }
    return EgressHTTPResponse::plain(400, QStringLiteral("Bad Request"), QStringLiteral("malformed request"));
}

} // namespace

class EgressConnectionSession;

// Everything that lives on the server's thread. Shared by the server object
// and the thread, so a thread that outlives its server (stuck in a handler
// at destruction) still finds everything it touches.
struct EgressAPIServer::Impl : std::enable_shared_from_this<EgressAPIServer::Impl> {
    // Declared first and so destroyed last: the acceptors, the sessions' sockets and the refusal
    // timer below all refer to it.
    asio::io_context io;
    // Keeps io.run() from returning while nothing is pending, for example before the first start()
    // or between two runs. The destructor lets go of it.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    // Atomic because stop() reads it from any thread while the server thread may just be storing
    // it. Until then it holds the id of no thread, so onServerThread() is false.
    std::atomic<std::thread::id> threadId;

    struct OpenSession {
        // This reference keeps a session alive between its handlers: its timers and posted
        // callbacks hold weak pointers, and during a pending history answer no read or write holds
        // it either.
        std::shared_ptr<EgressConnectionSession> session;
        std::uint64_t runGeneration = 0; // the run that accepted it
        std::uint64_t acceptSerial = 0;  // accept order: the lowest is the oldest
    };

    std::mutex ownerLock;             // held while `owner` is used or cleared
    EgressAPIServer* owner = nullptr; // cleared by the destructor
    std::mutex lock;                  // guards the fields below
    // Touched by start() and endRun() under the lock; the accept loops hold their own shared
    // pointers.
    std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> acceptors;
    // Listeners of ended runs: shut down already, closed on the server thread.
    std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> retired;
    // Set once all listeners are open and cleared by endRun(). handle() needs both this flag and a
    // matching generation before it serves a socket.
    bool isRunning = false;
    // Raised by start() and again by endRun(). The first run gets 1, ending it makes the value 2,
    // and the next run gets 3, so no two runs share a number and the time between runs matches
    // none.
    std::uint64_t generation = 0; // a new run's acceptors never see an old run's completions
    EgressAccessMode accessMode = EgressAccessMode::loopback;
    std::uint16_t port = 0; // the running listener's
    EgressAuthenticationMode authMode = EgressAuthenticationMode::bearerToken;
    EgressHistoryProvider historyProvider;
    // Keyed by address so that sessionClosed() finds its entry directly. The iteration order
    // therefore says nothing about age, which is why each entry carries its accept serial.
    std::map<EgressConnectionSession*, OpenSession> sessions;
    std::uint64_t nextAcceptSerial = 0;

    // Set by the constructor before the server thread starts and not replaced afterwards, so hub,
    // bus and token store are read without the lock.
    std::shared_ptr<EgressEventHub> hub;
    std::shared_ptr<EgressPartialBus> partialBus;
    std::shared_ptr<EgressTokenStore> tokenStore;
    EgressConnectionLimits limits;
    EgressServerTuning tuning;
    // The rate and connection limiters are used on the server thread only and need no lock of
    // their own here.
    EgressRateLimiter tokenRateLimiter; // requests with the valid token
    EgressRateLimiter openRateLimiter;  // every other request
    EgressConnectionLimiter trusted;    // connections whose request had the valid token
    EgressConnectionLimiter untrusted;  // every other connection
    std::shared_ptr<EgressRefusalLog> refusals;
    // Server thread only: writes the refusal log's totals when a window ends.
    asio::steady_timer refusalTimer{io};
    std::optional<EgressRefusalLog::Clock::time_point> refusalTimerDue;

    // Both request budgets share one window length and differ in how many requests they grant. The
    // trusted and untrusted connection caps are counted apart, so a full untrusted side does not
    // use up places for clients with the valid token.
    Impl(EgressConnectionLimits limits_, EgressServerTuning tuning_)
        : limits(limits_)
        , tuning(tuning_)
        , tokenRateLimiter(tuning_.rateLimitRequests, tuning_.rateLimitWindow)
        , openRateLimiter(tuning_.openRateLimitRequests, tuning_.rateLimitWindow)
        , trusted(limits_.maxTotal, limits_.maxPerHost)
        , untrusted(limits_.maxUntrustedTotal, limits_.maxUntrustedPerHost)
        , refusals(std::make_shared<EgressRefusalLog>(tuning_.refusalLogWindow)) {}

    bool onServerThread() const { return std::this_thread::get_id() == threadId.load(); }

    // Refusals go to the refusal log rather than straight to AppLog, keyed by the remote host.
    // Opening a window there leads back to armRefusalFlush() through the callback set in the
    // server's constructor.
    void refuse(const QString& remoteHost, const QString& message, const QString& event, const LogMeta& meta,
                AppLog::Level level = AppLog::Level::warning) {
        refusals->note(remoteHost, {level, message, event, meta}, EgressRefusalLog::Clock::now());
    }
    void armRefusalFlush(EgressRefusalLog::Clock::time_point due);

    void accept(const std::shared_ptr<asio::ip::tcp::acceptor>& acceptor, std::uint64_t runGeneration);
    void handle(asio::ip::tcp::socket socket, std::uint64_t runGeneration);
    // Takes an untrusted slot for a new connection of `hostKey`; when the
    // caps are full, closes the oldest evictable connection (of this host
    // when its own cap is full) to make room. False: no room.
    bool admit(const QString& hostKey);
    void listenerFailed(const std::error_code& error, std::uint64_t runGeneration);
    void sessionClosed(EgressConnectionSession* session, const QString& remoteHost, bool trustedSlot);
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
    using OnClose = std::function<void(EgressConnectionSession*, bool trustedSlot)>;

    // Both timers take the socket's executor, so their handlers run on the server thread like the
    // socket's own and the session needs no lock.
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

    // Kept apart from the constructor because weak_from_this() and shared_from_this() work only
    // once a shared_ptr owns the session. handle() also enters the session in the table first, so
    // that a teardown finds its entry.
    void begin() {
        armDeadline(server_->limits.headerTimeout, QStringLiteral("header"));
        readHead();
    }

    // Holds an untrusted slot without being served: still reading its
    // request head (a slow client), or answered and only waiting for the
    // client to close. Such a connection may be closed to make room.
    bool evictable() const { return !tornDown_ && !trustedSlot_ && (waitingForHead_ || draining_); }
    const QString& remoteHost() const { return remoteHost_; }

    // The single way a session ends, called for errors, timeouts, eviction and the end of a run;
    // repeated calls do nothing. Callers must hold a shared pointer, since onClose drops the
    // table's reference.
    void teardown() {
        if (tornDown_) {
            return;
        }
        // Set before anything is cancelled or closed. Handlers still pending run later with an
        // error or a stale result, and this flag makes them return without touching the session's
        // state.
        tornDown_ = true;
        deadline_.cancel();
        keepalive_.cancel();
        events_.cancel();
        partials_.cancel();
        logStreamEnd();
        std::error_code ignored;
        socket_.close(ignored);
        // Moving the callback out frees what it captured when this block ends. It must come last,
        // because the slot it gives back may be taken again at once, as admit() does.
        if (auto onClose = std::move(onClose_)) {
            onClose(this, trustedSlot_);
        }
    }

private:
    void refuse(const QString& message, const QString& event, const LogMeta& meta = {},
                AppLog::Level level = AppLog::Level::warning) {
        server_->refuse(remoteHost_, message, event, meta, level);
    }

    // One timer serves every phase in turn: "header", "write", "stream" and the final drain.
    // Setting a new expiry cancels the wait before it, so at most one deadline is in force. An
    // empty phase name, used for the drain, closes the connection without logging a timeout.
    void armDeadline(std::chrono::duration<double> after, const QString& phase) {
        deadline_.expires_after(toTimer(after));
        // The weak pointer keeps a pending timer from holding a closed session alive.
        deadline_.async_wait([weak = weak_from_this(), phase](const std::error_code& error) {
            auto self = weak.lock();
            if (error || !self || self->tornDown_) {
                return;
            }
            if (!phase.isEmpty()) {
                self->refuse(
                    QStringLiteral("connection timed out"), QStringLiteral("egressApi.connection.timeout"),
                    {{QStringLiteral("phase"), phase}, {QStringLiteral("remoteHost"), self->remoteHost_}});
            }
            self->teardown();
        });
    }

    void readHead() {
        // The shared pointer in the handler keeps the session, and with it chunk_, alive until the
        // read completes.
        socket_.async_read_some(asio::buffer(chunk_),
                                [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                    self->onHeadBytes(error, count);
                                });
    }

    // Collects bytes until the head is complete, then parses and processes it once. The end of the
    // head is searched in the whole buffer, so it is found even when it is split over two reads.
    void onHeadBytes(const std::error_code& error, std::size_t count) {
        if (tornDown_) {
            return;
        }
        if (error == asio::error::eof) {
            teardown(); // the client finished sending without a complete head
            return;
        }
        if (error) {
            refuse(QStringLiteral("receive failed"), QStringLiteral("egressApi.client.receiveError"),
                   {{QStringLiteral("error"), QString::fromStdString(error.message())}},
                   AppLog::Level::debug);
            teardown();
            return;
        }
        buffer_.append(chunk_.data(), qsizetype(count));
        const auto end = EgressHTTPRequest::headerEndIndex(buffer_);
        if (end) {
            // From here the connection no longer counts as waiting for its head and cannot be
            // evicted until its answer is written and it drains. The header deadline ends too; the
            // next one is armed when something is written.
            waitingForHead_ = false;
            deadline_.cancel();
            // A negative index reports a head that is too large even though its end was found.
            if (*end < 0) {
                respondAndClose(parseErrorResponse({EgressHTTPParseError::Kind::headerTooLarge, {}}));
                return;
            }
            // Only the bytes up to the end of the head are parsed; whatever the client sent after
            // it is ignored.
            auto request = EgressHTTPRequest::parse(QByteArrayView(buffer_).first(*end));
            if (!request) {
                respondAndClose(parseErrorResponse(request.error()));
                return;
            }
            process(*request);
            return;
        }
        // Checked after each read, so the buffer holds at most the limit plus one chunk of 4096
        // bytes when the head is refused.
        if (buffer_.size() > EgressHTTPRequest::kMaxHeadBytes) {
            waitingForHead_ = false;
            deadline_.cancel();
            respondAndClose(parseErrorResponse({EgressHTTPParseError::Kind::headerTooLarge, {}}));
            return;
        }
        readHead();
    }

    // False when the request has no bearer token, when the server has no token store, or when the
    // token does not match. It selects the budget and the caps; whether the request is allowed is
    // left to the router.
    bool presentsValidToken(const EgressHTTPRequest& request) const {
        const std::optional<QString> token = request.bearerToken();
        return token && server_->tokenStore && server_->tokenStore->matches(*token);
    }

    // Moves this connection from the untrusted caps to the trusted ones.
    bool takeTrustedSlot() {
        // The trusted slot is taken before the untrusted one is given back. If the trusted caps
        // are full, the session still owns its untrusted slot and trustedSlot_ stays false, so
        // teardown() releases the right one.
        if (!server_->trusted.acquire(remoteHost_)) {
            return false;
        }
        server_->untrusted.release(remoteHost_);
        trustedSlot_ = true;
        return true;
    }

    // Charges the request to a rate budget, moves it to the trusted caps if it has the valid
    // token, and then routes it. The budget comes first, so a rate-limited request is answered
    // from its untrusted slot even when its token is valid.
    void process(const EgressHTTPRequest& request) {
        const bool withToken = presentsValidToken(request);
        auto& budget = withToken ? server_->tokenRateLimiter : server_->openRateLimiter;
        if (!budget.allow(remoteHost_, EgressRateLimiter::Clock::now())) {
            refuse(
                QStringLiteral("rate limited"), QStringLiteral("egressApi.rateLimit.deny"),
                {{QStringLiteral("remoteHost"), remoteHost_},
                 {QStringLiteral("budget"), withToken ? QStringLiteral("token") : QStringLiteral("open")}});
            auto response = EgressHTTPResponse::plain(429, QStringLiteral("Too Many Requests"),
                                                      QStringLiteral("rate limit exceeded"));
            // A fixed hint in seconds, not worked out from the budget's window.
            response.headers[QStringLiteral("Retry-After")] = QStringLiteral("10");
            respondAndClose(response);
            return;
        }
        if (withToken && !takeTrustedSlot()) {
            refuse(QStringLiteral("connection limit reached"), QStringLiteral("egressApi.connection.deny"),
                   {{QStringLiteral("remoteHost"), remoteHost_}});
            // Closed without a response, unlike the rate limit above, which answers 429.
            teardown();
            return;
        }
        auto routed = router_.route(request);
        // The answer is taken by non-const reference so that a stream can be moved out of it. The
        // last branch handles an answer produced later; until it arrives, the table's reference
        // keeps the session alive.
        std::visit(
            [this](auto& answer) {
                using T = std::decay_t<decltype(answer)>;
                if constexpr (std::is_same_v<T, EgressRouterResponse::Finished>) {
                    respondAndClose(answer.response);
                } else if constexpr (std::is_same_v<T, EgressRouterResponse::EventStream>) {
                    // The events in answer.initial go out ahead of the live ones: startStream()
                    // queues them now, while live events are fetched by a handler posted for
                    // later.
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
                    // The completion may run on any thread, also after the
                    // server is gone: it only posts back here while it lives.
                    answer.produce([weak = weak_from_this(),
                                    server = server_->weak_from_this()](EgressHTTPResponse response) {
                        if (auto impl = server.lock()) {
                            asio::post(impl->io, [weak, response = std::move(response)] {
                                if (auto self = weak.lock()) {
                                    self->respondAndClose(response);
                                }
                            });
                        }
                    });
                }
            },
            routed.value);
    }

    // May be called late by a produced answer, after the connection was torn down, and then does
    // nothing.
    void respondAndClose(const EgressHTTPResponse& response) {
        if (tornDown_) {
            return;
        }
        armDeadline(server_->limits.writeTimeout, QStringLiteral("write"));
        // Set before enqueue() so that onWritten() closes the connection once the queue is empty.
        closeAfterWrites_ = true;
        enqueue(response.serialize());
    }

    void startStream(const std::vector<QByteArray>& initial) {
        // Must be set before the first enqueue(), which then arms the "stream" deadline for the
        // head and the initial events.
        streaming_ = true;
        enqueue(kStreamHead);
        for (const auto& bytes : initial) {
            enqueue(bytes);
            ++eventsSent_;
        }
        // Called by a stream when there is something to fetch, possibly on another thread, so it
        // only posts to the server thread. Both pointers are weak: a stream that outlives its
        // session or the server turns the wake-up into nothing.
        auto wake = [weak = weak_from_this(), server = server_->weak_from_this()] {
            if (auto impl = server.lock()) {
                asio::post(impl->io, [weak] {
                    if (auto self = weak.lock()) {
                        self->drainStream();
                    }
                });
            }
        };
        // Just one of the two streams is in use. Setting the handler on both saves a distinction
        // here.
        events_.setWakeHandler(wake);
        partials_.setWakeHandler(wake);
        scheduleKeepalive();
        // A client that leaves is seen at once, not only at the next write.
        readUntilClosed();
    }

    // Fetches everything waiting, not one item per wake-up, so several wake-ups posted in a row do
    // no harm: the first empties the stream and the others find nothing.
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
        // The stream has ended on the server's side, for example through cancelAll() when a run
        // closes. What is queued still goes out: if a write is running, onWritten() closes the
        // connection after the last one, otherwise it is closed here.
        if (finished) {
            keepalive_.cancel();
            logStreamEnd();
            closeAfterWrites_ = true;
            if (!writing_) {
                closeGracefully();
            }
        }
    }

    // Re-arms itself after each keepalive. It ends when the session is torn down or is only
    // finishing its writes, so nothing is queued behind the last event.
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

    // Reached both from a stream that finishes and from teardown(), so the flag keeps it to one
    // line per stream. Connections that got a plain response write no line. The duration counts
    // from the accept, not from the start of the stream.
    void logStreamEnd() {
        if (!streaming_ || streamEndLogged_) {
            return;
        }
        streamEndLogged_ = true;
        const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - connectedAt_);
        connectionDebug([&] {
            return QStringLiteral("client disconnect (eventsSent %1, durationMs %2)")
                .arg(eventsSent_)
                .arg(duration.count());
        });
    }

    // Asio allows one write at a time per socket: writes queue here.
    void enqueue(QByteArray bytes) {
        if (tornDown_) {
            return;
        }
        // The deadline starts when the queue turns from empty to filled and is not extended by
        // later events. With a write timeout of 10 s, an event queued at 0 s and another at 3 s
        // must both be written by 10 s, unless the queue was empty in between. A client that reads
        // too slowly is thus cut off and its queue cannot grow for ever.
        if (streaming_ && queue_.empty() && !closeAfterWrites_) {
            armDeadline(server_->limits.writeTimeout, QStringLiteral("stream"));
        }
        queue_.push_back(std::move(bytes));
        writeNext();
    }

    void writeNext() {
        // Called after each enqueue and each finished write; while a write is running, the new
        // bytes simply wait in the queue.
        if (writing_ || queue_.empty() || tornDown_) {
            return;
        }
        writing_ = true;
        // The buffer points into the front element without copying it. That element stays in place
        // because adding to the back of a deque does not move the others, and it is removed only
        // in onWritten().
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
        // Popped after the write, not before, so an empty queue also means that no write is in
        // progress.
        queue_.pop_front();
        if (!queue_.empty()) {
            writeNext();
            return;
        }
        if (closeAfterWrites_) {
            closeGracefully();
        } else if (streaming_) {
            // The client has taken everything, so an idle stream has no deadline until the next
            // event or keepalive is queued.
            deadline_.cancel();
        }
    }

    // Shut down sending, then read and drop what the client still sends
    // (bounded in time and bytes) before closing: closing with unread bytes
    // would make the kernel reset the connection and could destroy the
    // response before the client has read it.
    void closeGracefully() {
        // Makes an untrusted connection evictable again: it has its answer and only holds a slot.
        draining_ = true;
        std::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        // Replaces the write or stream deadline that may still be running. The empty phase makes
        // its expiry a quiet close, since the response has already been written.
        armDeadline(server_->tuning.drainTimeout, {});
        readUntilClosed();
    }

    // Reads and drops what the client sends until it closes, fails or sends
    // more than the drain allows; then tears the session down. One read at
    // a time: a stream's watch read carries on as the drain read.
    void readUntilClosed() {
        if (reading_ || tornDown_) {
            return;
        }
        reading_ = true;
        socket_.async_read_some(asio::buffer(chunk_),
                                [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                    self->reading_ = false;
                                    if (self->tornDown_) {
                                        return;
                                    }
                                    // Counts over the life of the session and is not reset when
                                    // the drain begins, so bytes a stream client sent earlier use
                                    // up the same allowance. Passing it also ends a stream that is
                                    // still running.
                                    self->drained_ += count;
                                    if (error || self->drained_ > self->server_->tuning.drainMaxBytes) {
                                        self->teardown();
                                        return;
                                    }
                                    self->readUntilClosed();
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

    // Shared by the head reads and the later watch or drain reads. They do not overlap: readHead()
    // is not called again once the head phase ended, and reading_ admits one later read at a time.
    std::array<char, kReadChunk> chunk_{};
    QByteArray buffer_;
    // The front element is the one being written while writing_ is true.
    std::deque<QByteArray> queue_;
    bool waitingForHead_ = true;
    // Tells sessionClosed() which caps to release; every session starts on the untrusted ones.
    bool trustedSlot_ = false;
    bool writing_ = false;
    bool reading_ = false;
    bool draining_ = false;
    // No more output will be added; the connection closes when the queue has been written.
    bool closeAfterWrites_ = false;
    bool tornDown_ = false;
    bool streaming_ = false;
    bool streamEndLogged_ = false;
    std::size_t drained_ = 0;
    // Counts events handed to the write queue, the initial ones included; keepalives are left out.
    std::int64_t eventsSent_ = 0;
    EgressEventStream<TranscriptEvent> events_;
    EgressEventStream<EgressPartialEvent> partials_;
};

// Keeps one accept pending per listener and re-arms it from its own handler. The handler's copy of
// the acceptor keeps it alive after endRun() has moved it to the retired list.
void EgressAPIServer::Impl::accept(const std::shared_ptr<asio::ip::tcp::acceptor>& acceptor,
                                   std::uint64_t runGeneration) {
    acceptor->async_accept(
        [self = this, acceptor, runGeneration](const std::error_code& error, asio::ip::tcp::socket socket) {
            // closeRun() closed the listener, which is the regular end of this loop.
            if (error == asio::error::operation_aborted) {
                return;
            }
            {
                std::lock_guard guard(self->lock);
                // Checked before the error is looked at: endRun() raises the generation before it
                // shuts the listeners down, so an accept that fails because of that is not
                // reported as a listener failure. A socket accepted for an ended run closes as it
                // goes out of scope.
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
                // Any other error ends the whole run with all its listeners, not just this one,
                // and the loop is not re-armed.
                self->listenerFailed(error, runGeneration);
                return;
            }
            self->handle(std::move(socket), runGeneration);
            self->accept(acceptor, runGeneration);
        });
}

// Decides whether an accepted socket is served. The checks run in order: is the run still up, is
// the client still there, may its address connect in this mode, and is there a free slot. A socket
// that fails one of them is closed without an HTTP answer.
void EgressAPIServer::Impl::handle(asio::ip::tcp::socket socket, std::uint64_t runGeneration) {
    bool running = false;
    EgressAccessMode mode{};
    EgressAuthenticationMode auth{};
    EgressHistoryProvider provider;
    {
        // Copies the settings in one go, so the whole connection works with one consistent set
        // even if the server is restarted or the history provider is replaced meanwhile.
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
    if (error) {
        // The peer reset the connection while it waited to be accepted: it
        // has no address any more, and it is no refused client either.
        connectionDebug([&] {
            return QStringLiteral("client gone before it was served: ") +
                   QString::fromStdString(error.message());
        });
        socket.close(error);
        return;
    }
    const std::optional<QString> address = QString::fromStdString(endpoint.address().to_string());
    const QString hostKey = EgressAPIServer::remoteHostKey(address);
    const bool clientIsLoopback = address && EgressHostPolicy::isLoopback(*address);
    // Asked before admit(), so a client that may not connect takes no slot and evicts nobody.
    if (!EgressAPIServer::acceptsConnection(mode, clientIsLoopback)) {
        refuse(hostKey, QStringLiteral("non-loopback client in loopback mode"),
               QStringLiteral("egressApi.connection.deny"),
               {{QStringLiteral("remoteHost"), hostKey}, {QStringLiteral("accessMode"), rawValue(mode)}});
        socket.close(error);
        return;
    }
    if (!admit(hostKey)) {
        refuse(hostKey, QStringLiteral("connection limit reached"),
               QStringLiteral("egressApi.connection.deny"), {{QStringLiteral("remoteHost"), hostKey}});
        socket.close(error);
        return;
    }
    std::error_code localError;
    const auto local = socket.local_endpoint(localError);
    const std::optional<int> serverPort = localError ? std::nullopt : std::optional<int>(local.port());
    // The router belongs to this one connection and carries what is known about it, such as the
    // loopback flag and the host key. If the local port cannot be read, it gets none.
    EgressRouter router(
        {tokenStore, hub, partialBus, provider, mode, auth, clientIsLoopback, refusals, hostKey, serverPort});
    auto session = std::make_shared<EgressConnectionSession>(
        std::move(socket), std::move(router), this, hostKey,
        [this, hostKey](EgressConnectionSession* closed, bool trustedSlot) {
            sessionClosed(closed, hostKey, trustedSlot);
        });
    connectionDebug([&] {
        return QStringLiteral("client connect ") +
               (error ? QStringLiteral("unknown")
                      : QString::fromStdString(endpoint.address().to_string()) + u':' +
                            QString::number(endpoint.port()));
    });
    {
        std::lock_guard guard(lock);
        // From here on the slot taken by admit() is returned through sessionClosed(). Entering the
        // session before begin() also lets closeRun() and admit() find it.
        sessions.emplace(session.get(), OpenSession{session, runGeneration, nextAcceptSerial++});
    }
    session->begin();
}

bool EgressAPIServer::Impl::admit(const QString& hostKey) {
    // Tries for a slot, evicts one connection and tries again, at most twice, with a last try
    // after the loop. The caller must not hold the lock, because both the search and the teardown
    // take it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (untrusted.acquire(hostKey)) {
            return true;
        }
        // Tells which cap is in the way. With a per-host cap of 4 and 4 connections open from this
        // host, only one of its own helps; if it has 1 and the total is full, the oldest evictable
        // connection of any host goes.
        const bool hostFull = untrusted.openConnections(hostKey) >= limits.maxUntrustedPerHost;
        std::shared_ptr<EgressConnectionSession> oldest;
        {
            std::lock_guard guard(lock);
            std::uint64_t oldestSerial = 0;
            for (const auto& [key, entry] : sessions) {
                // Trusted connections and those being served do not qualify, so a flood of new
                // connections cannot push out a running stream.
                if (entry.session->evictable() && (!hostFull || entry.session->remoteHost() == hostKey) &&
                    (!oldest || entry.acceptSerial < oldestSerial)) {
                    oldest = entry.session;
                    oldestSerial = entry.acceptSerial;
                }
            }
        }
        if (!oldest) {
            return false;
        }
        refuse(oldest->remoteHost(), QStringLiteral("idle connection closed for a new one"),
               QStringLiteral("egressApi.connection.deny"),
               {{QStringLiteral("remoteHost"), oldest->remoteHost()},
                {QStringLiteral("reason"), QStringLiteral("idle")}});
        // Runs outside the lock, since it calls sessionClosed(), which locks it again. The slot is
        // back when this returns, so the next try sees it.
        oldest->teardown(); // gives its slot back
    }
    return untrusted.acquire(hostKey);
}

void EgressAPIServer::Impl::sessionClosed(EgressConnectionSession* session, const QString& remoteHost,
                                          bool trustedSlot) {
    // If this is the last reference, the session is destroyed on leaving the function, when the
    // lock is free again.
    std::shared_ptr<EgressConnectionSession> keep; // released outside the lock
    {
        std::lock_guard guard(lock);
        auto found = sessions.find(session);
        // A session without an entry has already given its slot back, so it is not released a
        // second time.
        if (found == sessions.end()) {
            return;
        }
        keep = std::move(found->second.session);
        sessions.erase(found);
    }
    (trustedSlot ? trusted : untrusted).release(remoteHost);
}

void EgressAPIServer::Impl::armRefusalFlush(EgressRefusalLog::Clock::time_point due) {
    // One timer serves all windows and keeps the earliest due time. If it is due at 60 s and a
    // window ending at 90 s opens, nothing changes here: the flush at 60 s reports when the next
    // one is needed.
    if (refusalTimerDue && *refusalTimerDue <= due) {
        return;
    }
    refusalTimerDue = due;
    // Moving the expiry cancels a later wait, whose handler then returns on its error without
    // clearing the due time just stored.
    refusalTimer.expires_at(due);
    refusalTimer.async_wait([weak = weak_from_this()](const std::error_code& error) {
        auto self = weak.lock();
        if (error || !self) {
            return;
        }
        // Must be cleared before re-arming. The old time has passed, so the check at the top would
        // otherwise take it for an earlier deadline and drop the next flush.
        self->refusalTimerDue.reset();
        if (const auto next = self->refusals->flush(EgressRefusalLog::Clock::now())) {
            self->armRefusalFlush(*next);
        }
    });
}

// Harmless when no run is up: the generation still rises, but there are no listeners to shut down.
std::uint64_t EgressAPIServer::Impl::endRun() {
    std::lock_guard guard(lock);
    const std::uint64_t ended = generation;
    isRunning = false;
    // Raised before the listeners are shut down, so that their accept handlers recognise the ended
    // run.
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
        // Takes the listeners of all runs ended so far, so a later closeRun() may find none left.
        taken.swap(retired);
        newerRunUp = isRunning;
        for (const auto& [key, entry] : sessions) {
            // With run 1 ended and run 3 already up, sessions of generation 1 are closed and those
            // of generation 3 stay.
            if (entry.runGeneration <= ended) {
                open.push_back(entry.session);
            }
        }
    }
    for (const auto& acceptor : taken) {
        std::error_code ignored;
        acceptor->close(ignored);
    }
    // Torn down from a copied list after the lock is released: teardown() leads to
    // sessionClosed(), which takes the same lock and erases from the table.
    for (const auto& session : open) {
        session->teardown();
    }
    // Hub, bus and refusal log are shared by all runs, so cancelling here while a newer run is up
    // would end that run's streams.
    if (!newerRunUp) {
        hub->cancelAll();
        partialBus->cancelAll();
        refusals->flushAll();
    }
}

void EgressAPIServer::Impl::listenerFailed(const std::error_code& error, std::uint64_t runGeneration) {
    EgressAccessMode mode{};
    std::uint16_t failedPort = 0;
    {
        std::lock_guard guard(lock);
        // Reports a failure for the current run only. When both listeners of a run fail, the first
        // ends the run and the second stops here.
        if (runGeneration != generation) {
            return;
        }
        mode = accessMode;
        failedPort = port;
    }
    AppLog::emit(AppLog::Category::egressApi, AppLog::Level::error, QStringLiteral("listener failed"),
                 QStringLiteral("egressApi.server.bindError"),
                 {{QStringLiteral("accessMode"), rawValue(mode)},
                  {QStringLiteral("port"), QString::number(failedPort)}},
                 std::nullopt, asLogError(error));
    {
        // Held across publish(), so the destructor, which clears the owner under the same lock,
        // cannot finish while the server object is in use here.
        std::lock_guard guard(ownerLock);
        if (owner) {
            owner->publish(EgressAPIServerState::failed(QString::fromStdString(error.message())));
        }
    }
    // Called with no lock held, as endRun() and closeRun() lock for themselves. The published
    // state stays "failed", because nothing here publishes "stopped".
    shutDown();
}

// ---------------------------------------------------------------------------

QString EgressServerError::description() const {
    // Each kind uses the fields that belong to it: a start on port 0 gives "invalid port 0". The
    // last kind leaves the switch and gets the text at the end.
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
    , impl_(std::make_shared<Impl>(limits, tuning)) {
    // Needed for the state to travel through a queued signal connection, which listenerFailed()
    // relies on when it publishes from the server thread.
    qRegisterMetaType<EgressAPIServerState>();
    impl_->owner = this;
    impl_->hub = hub_;
    impl_->partialBus = partialBus_;
    impl_->tokenStore = tokenStore_;
    // The callback is stored in the refusal log, which the state owns, so a shared pointer here
    // would keep the state alive for ever. It posts because the flush timer belongs to the server
    // thread.
    impl_->refusals->setWindowOpened(
        [weak = std::weak_ptr<Impl>(impl_)](EgressRefusalLog::Clock::time_point ends) {
            if (auto impl = weak.lock()) {
                asio::post(impl->io, [weak, ends] {
                    if (auto self = weak.lock()) {
                        self->armRefusalFlush(ends);
                    }
                });
            }
        });
    // The thread holds the server's state: it may end after this object
    // when the destructor cannot wait for it (see there). It lets go of it
    // before it reports its end, so a destructor that saw the end destroys
    // the state itself.
    SerialQueue::runOnce("de.talvik.wortfunk.egress.api", [impl = impl_, ended = threadEnded_]() mutable {
        // Stored before io.run(), so every handler run there already sees the right id.
        impl->threadId = std::this_thread::get_id();
        impl->io.run();
        impl.reset();
        ended->set_value();
    });
}

EgressAPIServer::~EgressAPIServer() {
    using namespace std::chrono_literals;
    // One limit for both waits below: if closing the run takes 0.3 s, 0.7 s remain for the thread
    // to end.
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    {
        std::lock_guard guard(impl_->ownerLock);
        // Comes first, so that a listener failing from now on no longer publishes through this
        // object. Taking the lock waits for a publish already under way.
        impl_->owner = nullptr;
    }
    const std::uint64_t ended = impl_->endRun(); // the port is free from here on
    auto closed = std::make_shared<std::promise<void>>();
    auto closedFuture = closed->get_future();
    auto threadEnded = threadEnded_->get_future();
    // A plain pointer, because the handler may stay queued in the io_context that the state itself
    // owns; a shared pointer there could keep the state alive through its own queue.
    asio::post(impl_->io, [impl = impl_.get(), ended, closed] {
        impl->closeRun(ended);
        closed->set_value();
    });
    const bool closedInTime = closedFuture.wait_until(deadline) == std::future_status::ready;
    // Ends io.run() after the handler now running; what is still queued is
    // destroyed with the io_context, on whichever side lets go of it last.
    impl_->work.reset();
    // Comes after the wait for closeRun(), since stopping earlier could leave that handler queued
    // and the sessions open.
    impl_->io.stop();
    if (!closedInTime || threadEnded.wait_until(deadline) != std::future_status::ready) {
        log(AppLog::Level::warning, QStringLiteral("server thread did not stop in time"),
            QStringLiteral("egressApi.server.stopTimeout"));
    }
}

std::expected<void, EgressServerError> EgressAPIServer::start(std::uint16_t port, EgressAccessMode accessMode,
                                                              EgressAuthenticationMode authMode) {
    // Held to the end, so two threads cannot both find the server stopped, and an early connection
    // waits in its handler until all the settings of the run are stored.
    std::unique_lock guard(impl_->lock);
    if (impl_->isRunning) {
        return std::unexpected(EgressServerError::alreadyRunning());
    }
    // Port 0 would let the system pick any free port. Like a second start, it is refused before
    // anything is published, so the state stays as it was.
    if (port == 0) {
        return std::unexpected(EgressServerError::invalidPort(port));
    }
    publish(EgressAPIServerState::starting());

    using asio::ip::tcp;
    std::vector<std::shared_ptr<tcp::acceptor>> created;
    // Each step runs only if the one before it worked, and only a socket that is listening joins
    // the list. One that failed half-way closes when its last pointer goes.
    auto open = [&](const tcp::endpoint& endpoint, bool v6Only) -> std::error_code {
        auto acceptor = std::make_shared<tcp::acceptor>(impl_->io);
        std::error_code error;
        acceptor->open(endpoint.protocol(), error);
        if (!error) {
            acceptor->set_option(tcp::acceptor::reuse_address(true), error);
        }
        if (!error && endpoint.protocol() == tcp::v6()) {
            // This option has to be set before bind(). When true, the socket leaves the IPv4 side
            // of the port to its own listener; when false, one socket serves both families.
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
    // Loopback mode needs the IPv4 listener and adds the IPv6 one if the machine has it. A port
    // that is taken on the IPv6 side alone still fails the start.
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
        // Falls back to IPv4 only when IPv6 is missing. Any other error, such as a port in use, is
        // reported instead of being hidden by a second try.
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
    impl_->port = port;
    impl_->authMode = authMode;
    const std::uint64_t runGeneration = ++impl_->generation;
    for (const auto& acceptor : created) {
        // Posted, so that from here on the acceptors are operated by the server thread. The
        // handler cannot get past the generation check before this function releases the lock.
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

// Ends the run and waits up to half a second for its sessions to close. It publishes "stopped"
// even if that takes longer or no run was up.
void EgressAPIServer::stop() {
    const std::uint64_t ended = impl_->endRun(); // the port is free from here on
    // On the server thread the run is closed directly: waiting there for a posted handler would
    // block the very thread that has to run it.
    if (impl_->onServerThread()) {
        impl_->closeRun(ended);
    } else {
        // The sessions close on the server thread; when it is busy longer,
        // they close once it is free again.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        asio::post(impl_->io, [impl = impl_, done, ended] {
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

// Reaches connections accepted from now on; those already open keep the provider copied for them
// in handle().
void EgressAPIServer::setHistoryProvider(EgressHistoryProvider provider) {
    std::lock_guard guard(impl_->lock);
    impl_->historyProvider = std::move(provider);
}

void EgressAPIServer::publish(const EgressAPIServerState& state) {
    {
        std::lock_guard guard(stateLock_);
        state_ = state;
    }
    // Emitted after the state lock is released, so a slot that is called directly can read
    // state().
    Q_EMIT stateChanged(state);
}

// Checks the client's address in addition to the address the listener is bound to: when the mode
// binds loopback only, other clients are turned away; in any other mode every client passes.
bool EgressAPIServer::acceptsConnection(EgressAccessMode accessMode, bool clientIsLoopback) {
    return !bindsLoopbackOnly(accessMode) || clientIsLoopback;
}

// The key used for caps, budgets and the refusal log. Clients without a known address all share
// the key "unknown" and thus one set of limits.
QString EgressAPIServer::remoteHostKey(const std::optional<QString>& address) {
    return address && !address->isEmpty() ? *address : QStringLiteral("unknown");
}

} // namespace wf
