#pragma once

#include "EgressAPI/EgressAPIServer.h"
#include "EgressAPI/EgressEventHub.h"
#include "EgressAPI/EgressTokenStore.h"
#include "EgressTestSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

namespace wf::test {

// A port nobody listens on right now (the kernel's choice, released again).
std::uint16_t freePort();

// A listener of this process on 127.0.0.1 at a port the kernel chose; the
// kernel accepts connections on it, nobody ever answers.
struct LoopbackListener {
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    int fd = -1;
    std::uint16_t port = 0;
};

// A blocking TCP client on a raw socket, for what a real HTTP client will not
// do (stay silent, send a body with GET's neighbours, stop reading).
class RawClient {
public:
    // Connects to `server`:`port`, from `source` when given. Closed on failure.
    RawClient(const QString& server, std::uint16_t port, const std::optional<QString>& source = std::nullopt,
              int receiveBuffer = 0);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const QByteArray& bytes);
    // Everything until the peer closes (or resets), bounded by `safetySeconds`.
    QByteArray readAll(double safetySeconds = 20.0);
    // Reads until `needle` appears in what was read so far; all bytes read.
    QByteArray readUntil(const QByteArray& needle, double safetySeconds = 20.0);
    // True when the peer has closed (EOF or reset) without sending more bytes
    // within `waitSeconds`; bytes that did arrive are kept in received().
    bool closedWithoutBytes(double waitSeconds);
    const QByteArray& received() const { return received_; }

private:
    int fd_ = -1;
    QByteArray received_;
};

// A server on a free loopback port with an in-memory keyring holding a token.
struct ServerFixture {
    explicit ServerFixture(EgressConnectionLimits limits = {}, EgressServerTuning tuning = {},
                           EgressAccessMode mode = EgressAccessMode::loopback);
    ~ServerFixture();

    QString url(const QString& path) const;
    QByteArray getRequest(const QString& target, bool withToken) const;

    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<EgressTokenStore> tokens = std::make_shared<EgressTokenStore>(keychain);
    std::shared_ptr<EgressEventHub> hub = std::make_shared<EgressEventHub>();
    std::unique_ptr<EgressAPIServer> server;
    QString token;
    std::uint16_t port = 0;
};

// A GET of `target` to 127.0.0.1:`port`, with the bearer token when given.
QByteArray getRequest(std::uint16_t port, const QString& target, const std::optional<QString>& token);

// A history provider that stalls the server's thread while held: each call
// waits until release() before it answers "[]". A history request then keeps
// everything else the server thread would do waiting, a stop included.
// Releases on destruction; calls still running when it is gone are safe.
class StallingHistory {
public:
    StallingHistory();
    ~StallingHistory();
    StallingHistory(const StallingHistory&) = delete;
    StallingHistory& operator=(const StallingHistory&) = delete;

    EgressHistoryProvider provider() const;
    void hold();
    void release();
    // True once a call waits (false after `safetySeconds`).
    bool waitUntilStalled(double safetySeconds = 20.0);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Runs the curl program with `arguments`; its standard output.
QByteArray runCurl(const QStringList& arguments, int timeoutMs = 20000);

} // namespace wf::test
