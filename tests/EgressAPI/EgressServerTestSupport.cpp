/*
 * Gives tests a live server and the means to talk to it over real sockets. ServerFixture stores a
 * token, then starts the server on a kernel-chosen port; a test sends it getRequest() bytes
 * through RawClient, or passes url() to runCurl(). RawClient gathers what it receives in one
 * buffer that its reading methods share, so later calls still see earlier bytes. StallingHistory
 * connects two threads through one locked state: the test holds and releases, and the thread that
 * calls the provider waits in between.
 */
#include "EgressServerTestSupport.h"

#include <QProcess>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wf::test {

namespace {

bool fill(const QString& host, std::uint16_t port, sockaddr_storage& storage, socklen_t& length) {
    storage = {};
    const QByteArray text = host.toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

} // namespace

// Binding to port 0 makes the kernel choose, and getsockname reads the choice back. After the
// close another process may take the port before the caller binds it, so callers must be ready to
// try again, as ServerFixture does.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Keeps its port taken for as long as the object lives, unlike freePort(), which gives the port
// back.
LoopbackListener::LoopbackListener()
    : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    ::close(fd);
}

// Each failure path leaves fd_ at -1, which is what connected() tests.
RawClient::RawClient(const QString& server, std::uint16_t port, const std::optional<QString>& source,
                     int receiveBuffer) {
    sockaddr_storage target{};
    socklen_t targetLength = 0;
    if (!fill(server, port, target, targetLength)) {
        return;
    }
    fd_ = ::socket(target.ss_family, SOCK_STREAM, 0);
    // Must come before connect(): TCP agrees on window scaling in the handshake, so a small buffer
    // set later would not limit the peer in the same way.
    if (receiveBuffer > 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    if (source) {
        sockaddr_storage local{};
        socklen_t localLength = 0;
        // Source port 0 leaves that choice to the kernel. A source of another address family than
        // the server's cannot be bound and ends here too.
        if (!fill(*source, 0, local, localLength) ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), localLength) != 0) {
            ::close(fd_);
            // Stops the destructor from closing the same number again, which could by then belong
            // to another descriptor.
            fd_ = -1;
            return;
        }
    }
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&target), targetLength) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawClient::~RawClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RawClient::send(const QByteArray& bytes) {
    qsizetype sent = 0;
    // The kernel may take only part of the bytes, so the rest is offered again from `sent`. Empty
    // input succeeds without a call.
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the whole test process.
        const auto n = ::send(fd_, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += n;
    }
    return true;
}

QByteArray RawClient::readUntil(const QByteArray& needle, double safetySeconds) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(safetySeconds);
    char chunk[65536];
    // An empty needle means "no needle". QByteArray finds an empty array in anything, so without
    // the first test readAll() would return before reading.
    while (needle.isEmpty() || !received_.contains(needle)) {
        // Worked out anew on each pass from one fixed deadline, so a peer that trickles bytes
        // cannot stretch the total wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, int(left.count())) < 1) {
            break;
        }
        const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        received_.append(chunk, n);
    }
    return received_;
}

QByteArray RawClient::readAll(double safetySeconds) {
    return readUntil({}, safetySeconds);
}

bool RawClient::closedWithoutBytes(double waitSeconds) {
    const qsizetype before = received_.size();
    pollfd entry{fd_, POLLIN, 0};
    // poll() also reports a closed or reset connection as ready, so the recv() below has to tell
    // the cases apart: more than 0 is data, 0 is end of stream, -1 an error such as a reset. A
    // wait of 0.5 becomes 500 ms.
    if (::poll(&entry, 1, int(waitSeconds * 1000)) < 1) {
        return false; // still open and silent
    }
    char chunk[256];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
        received_.append(chunk, n);
        return false;
    }
    return received_.size() == before;
}

ServerFixture::ServerFixture(EgressConnectionLimits limits, EgressServerTuning tuning,
                             EgressAccessMode mode) {
    ensureApp();
    token = tokens->regenerate().value();
    server = std::make_unique<EgressAPIServer>(hub, tokens, limits, tuning);
    // At most five tries, each with a new port, in case the last one was taken in the meantime.
    // After five failures the fixture still exists, with a server that is not running; state()
    // tells.
    for (int attempt = 0; attempt < 5 && server->state().kind != EgressAPIServerState::Kind::running;
         ++attempt) {
        port = freePort();
        (void)server->start(port, mode, EgressAuthenticationMode::bearerToken);
    }
}

ServerFixture::~ServerFixture() {
    if (server) {
        server->stop();
    }
}

QString ServerFixture::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
}

QByteArray ServerFixture::getRequest(const QString& target, bool withToken) const {
    // The qualifier is needed: inside the class the plain name finds the two-argument member and
    // hides the free function.
    return test::getRequest(port, target, withToken ? std::optional(token) : std::nullopt);
}

QByteArray getRequest(std::uint16_t port, const QString& target, const std::optional<QString>& token) {
    QByteArray request =
        "GET " + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (token) {
        request += "Authorization: Bearer " + token->toUtf8() + "\r\n";
    }
    return request + "\r\n";
}

// Owned jointly by StallingHistory and each provider copy, so a waiting call keeps its mutex
// alive. `lock` guards both values.
struct StallingHistory::State {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    int stalled = 0;
};

StallingHistory::StallingHistory()
    : state_(std::make_shared<State>()) {}

StallingHistory::~StallingHistory() {
    release();
}

EgressHistoryProvider StallingHistory::provider() const {
    return [state = state_](const EgressHistoryRequest&, const EgressHistoryCompletion& completion) {
        {
            std::unique_lock guard(state->lock);
            // Counted before the wait so that waitUntilStalled() can see it. When nothing is held,
            // wait() returns without giving up the lock, so the count goes up and down unseen.
            ++state->stalled;
            state->changed.notify_all();
            state->changed.wait(guard, [&] { return !state->held; });
            --state->stalled;
        }
        // Runs after the block has released the lock, so a slow completion does not block hold()
        // or release().
        completion(QByteArray("[]"));
    };
}

void StallingHistory::hold() {
    std::lock_guard guard(state_->lock);
    state_->held = true;
}

void StallingHistory::release() {
    {
        std::lock_guard guard(state_->lock);
        state_->held = false;
    }
    state_->changed.notify_all();
}

bool StallingHistory::waitUntilStalled(double safetySeconds) {
    std::unique_lock guard(state_->lock);
    // The predicate is tested before waiting, so a call that stalled earlier counts and its
    // notification cannot be missed.
    return state_->changed.wait_for(guard, std::chrono::duration<double>(safetySeconds),
                                    [&] { return state_->stalled > 0; });
}

QByteArray runCurl(const QStringList& arguments, int timeoutMs) {
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    // The result is not checked: a curl that could not start gives empty output, and a timeout
    // gives whatever had arrived. The exit code is not passed on.
    curl.waitForFinished(timeoutMs);
    return curl.readAllStandardOutput();
}

} // namespace wf::test
