#include "EgressAPI/EgressPortProbe.h"

#include <QProcess>
#include <QStringDecoder>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wf {

// Read without a lock by each listing, so change it only while no probe runs.
QString EgressPortProbe::lsofProgram = QStringLiteral("/usr/bin/lsof");

namespace {

// Closes the descriptor on every path.
struct SocketGuard {
    int fd;
    ~SocketGuard() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

bool EgressPortProbe::connectSucceeds(std::uint16_t port, double timeoutSeconds) {
    SocketGuard sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (sock.fd < 0) {
        return false;
    }
    const int flags = ::fcntl(sock.fd, F_GETFL, 0);
    // Without O_NONBLOCK connect() would wait by the system's own time limits and `timeoutSeconds`
    // would have no effect.
    if (flags < 0 || ::fcntl(sock.fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return false;
    }
    // 0.25 s gives 250 ms. The floor of 1 ms also catches zero and negative values; a negative
    // number would make poll() wait without limit.
    const double millis = std::max(timeoutSeconds * 1000.0, 1.0);
    pollfd entry{sock.fd, POLLOUT, 0};
    if (::poll(&entry, 1, static_cast<int>(std::min(millis, double(INT_MAX)))) < 1) {
        return false;
    }
    // poll() also reports the socket when the connection was refused; SO_ERROR tells the two
    // apart, with 0 for success.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
        return false;
    }
    return pending == 0;
}

bool EgressPortProbe::bindSucceeds(std::uint16_t port) {
    SocketGuard sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (sock.fd < 0) {
        return false;
    }
    // The server's own options: an address still in TIME_WAIT does not count as taken.
    const int reuse = 1;
    if (::setsockopt(sock.fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(sock.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::optional<QString> EgressPortProbe::runLsof(std::uint16_t port) {
    // An argument vector, never a shell.
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(lsofProgram, {QStringLiteral("-iTCP:%1").arg(port), QStringLiteral("-sTCP:LISTEN"),
                                QStringLiteral("-n"), QStringLiteral("-P")});
    if (!process.waitForStarted()) {
        return std::nullopt;
    }
    process.closeWriteChannel();
    // Waits without a time limit. The exit code is not looked at: empty output is what means no
    // listener.
    process.waitForFinished(-1);
    const QByteArray bytes = process.readAllStandardOutput();
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The assignment to QString performs the decoding, so hasError() has to be asked after it.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QString> EgressPortProbe::holderFromListing(const std::optional<QString>& listing) {
    if (!listing) {
        return std::nullopt;
    }
    const QStringList lines = listing->split(u'\n', Qt::SkipEmptyParts);
    if (lines.size() < 2) {
        return std::nullopt;
    }
    // Row 0 is the heading. A data row "python3 4321 ..." gives "python3 (PID 4321)".
    const QStringList pieces = lines.at(1).split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    return pieces.at(0) + QStringLiteral(" (PID ") + pieces.at(1) + u')';
}

EgressPortProbe::Result EgressPortProbe::probe(std::uint16_t port, double timeoutSeconds) {
    if (!connectSucceeds(port, timeoutSeconds)) {
        return Free{};
    }
    return Occupied{holderFromListing(runLsof(port))};
}

std::optional<std::uint16_t> EgressPortProbe::firstFreePort(std::uint16_t first, std::uint16_t last,
                                                            double timeoutSeconds) {
    // The counter is wider than a port: a 16-bit one would wrap from 65535 to 0 and never end the
    // loop when `last` is 65535. With `first` above `last` the loop does not run and the result is
    // none.
    for (std::uint32_t port = first; port <= last; ++port) {
        // Nobody accepting is not enough: the port may be the local end of a live
        // connection, which the server could not bind either.
        if (!connectSucceeds(static_cast<std::uint16_t>(port), timeoutSeconds) &&
            bindSucceeds(static_cast<std::uint16_t>(port))) {
            return static_cast<std::uint16_t>(port);
        }
    }
    return std::nullopt;
}

std::optional<std::uint16_t> EgressPortProbe::firstFreePort(std::uint16_t start, int windowSize,
                                                            double timeoutSeconds) {
    if (windowSize <= 0) {
        return std::nullopt;
    }
    // Start 65530 with a window of 10 gives 65539, cut to 65535. The sum is taken in 32 bits so
    // that it cannot wrap before the cut.
    const std::uint32_t last =
        std::min<std::uint32_t>(std::uint32_t(start) + std::uint32_t(windowSize) - 1, 65535);
    return firstFreePort(start, static_cast<std::uint16_t>(last), timeoutSeconds);
}

QString EgressPortProbe::lsofRaw(std::uint16_t port) {
    return runLsof(port).value_or(QString());
}

} // namespace wf
