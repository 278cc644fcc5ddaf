/*
 * Sends one request to sway over its Unix socket and returns the payload of the reply, or nothing.
 * askSway finds the socket path, frames the message once and repeats askOnce until a reply comes,
 * a failure is final or the time is up. Each try opens its own connection and closes it on return,
 * so no state is kept between tries or calls. The sockets are non-blocking and their waits go
 * through poll against one shared deadline, which bounds the whole exchange rather than each step.
 */
#include "Desktop/SwayIpc.h"

#include "Desktop/DisplaySession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace wf {

namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// 6 bytes of magic and two 4-byte integers, the payload length and the message type: 14 bytes.
constexpr std::size_t kHeaderSize = sizeof(kMagic) + 2 * sizeof(std::uint32_t);
// A tree of a few hundred windows is well below this; more is not sway talking.
constexpr std::uint32_t kMaxReply = 16 * 1024 * 1024;
// The pause before a refused or dropped connection is tried again.
constexpr std::chrono::milliseconds kRetryPause{25};

using Clock = std::chrono::steady_clock;

class Socket {
public:
    explicit Socket(int fd)
        : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor a second time, when it may already belong to
    // something else.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool waitFor(int fd, short events, Clock::time_point deadline) {
    // Rounded up, so that 0.4 ms left waits 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        return false;
    }
    pollfd entry{fd, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    } while (ready < 0 && errno == EINTR);
    // A hang-up or error reported without the requested event counts as failure.
    return ready > 0 && (entry.revents & events) != 0;
}

bool sendAll(int fd, const QByteArray& bytes, Clock::time_point deadline) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        if (!waitFor(fd, POLLOUT, deadline)) {
            return false;
        }
        // The kernel may take only part of the bytes, so the loop goes on from `sent`.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would
        // by default end the process.
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += n;
    }
    return true;
}

bool readExactly(int fd, char* into, std::size_t size, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        if (!waitFor(fd, POLLIN, deadline)) {
            return false;
        }
        const ssize_t n = ::recv(fd, into + got, size - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means that the peer closed the connection before `size` bytes had come; a partial
        // read is a failure.
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// How one try ended: with the reply, refused or dropped before it (worth
// another try), or out of time or with a reply that is not sway's.
struct Try {
    std::optional<QByteArray> reply;
    bool again = false;
};

// A connection that sway took, else whether it only had no room for it now
// (its queue of connections waiting to be accepted was full).
struct Connection {
    int fd = -1;
    bool full = false;
};

Connection connectTo(const sockaddr_un& address, Clock::time_point deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return {};
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        return {.fd = fd, .full = false};
    }
    // A non-blocking connect to a Unix socket reports a full queue as EAGAIN. The value is taken
    // here because later calls may overwrite errno.
    const bool full = errno == EAGAIN;
    if (errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline)) {
        // Becoming writable only says that the attempt has ended; SO_ERROR tells whether it
        // succeeded.
        int error = 0;
        socklen_t size = sizeof(error);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
            return {.fd = fd, .full = false};
        }
    }
    ::close(fd);
    return {.fd = -1, .full = full};
}

Try askOnce(const sockaddr_un& address, SwayMessage type, const QByteArray& message,
            Clock::time_point deadline) {
    const Connection connection = connectTo(address, deadline);
    if (connection.fd < 0) {
        return {.reply = std::nullopt, .again = connection.full};
    }
    const Socket socket(connection.fd);
    // A question is asked again on a connection sway dropped before its
    // reply; a command is not (sway may have run it).
    const bool question = type != SwayMessage::runCommand;
    char header[kHeaderSize];
    if (!sendAll(socket.fd(), message, deadline) ||
        !readExactly(socket.fd(), header, kHeaderSize, deadline)) {
        return {.reply = std::nullopt, .again = question && Clock::now() < deadline};
    }
    std::uint32_t length = 0;
    std::uint32_t replyType = 0;
    // Copied out because the char array need not be aligned for an integer. The length is at
    // offset 6, the type at offset 10.
    std::memcpy(&length, header + sizeof(kMagic), sizeof(length));
    std::memcpy(&replyType, header + sizeof(kMagic) + sizeof(length), sizeof(replyType));
    // The reply must carry the type of the request. The length is checked before it sizes the
    // buffer, and a mismatch is final: the empty Try asks for no retry.
    if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0 || replyType != static_cast<std::uint32_t>(type) ||
        length > kMaxReply) {
        return {};
    }
    QByteArray payload(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (!readExactly(socket.fd(), payload.data(), length, deadline)) {
        return {.reply = std::nullopt, .again = question && Clock::now() < deadline};
    }
    return {.reply = payload, .again = false};
}

} // namespace

QByteArray swaySocketPath() {
    QByteArray socket = qgetenv("SWAYSOCK");
    if (!socket.isEmpty() || currentDisplaySession().desktop != DisplaySession::Desktop::sway) {
        return socket;
    }
    // sway puts its socket in the session's runtime directory, which only
    // this user can enter.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        return {};
    }
    // Sockets are listed only with QDir::System. QDir::Time sorts the newest first, so the front
    // entry is the latest one if several remain.
    const QFileInfoList sockets =
        QDir(runtime).entryInfoList({QStringLiteral("sway-ipc.*.sock")}, QDir::System, QDir::Time);
    return sockets.isEmpty() ? QByteArray() : QFile::encodeName(sockets.front().absoluteFilePath());
}

QByteArray swayIpcMessage(SwayMessage type, const QByteArray& payload) {
    QByteArray message(kMagic, sizeof(kMagic));
    // Both integers go out in the machine's own byte order, as the i3 protocol has it, and the
    // length counts the payload without the header.
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()),
                                     static_cast<std::uint32_t>(type)};
    message.append(reinterpret_cast<const char*>(header), sizeof(header));
    return message + payload;
}

std::optional<QByteArray> askSway(SwayMessage type, const QByteArray& payload,
                                  std::chrono::milliseconds timeout) {
    const QByteArray path = swaySocketPath();
    sockaddr_un address{};
    // The path must leave room for the terminating zero that the zeroed address supplies: with a
    // 108-byte sun_path, 107 bytes fit and 108 are refused.
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const QByteArray message = swayIpcMessage(type, payload);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        Try tried = askOnce(address, type, message, deadline);
        if (tried.reply || !tried.again) {
            return tried.reply;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return std::nullopt;
        }
        // Never sleeps past the deadline: with 10 ms left it pauses for 10, not 25.
        std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause, left));
    }
}

} // namespace wf
