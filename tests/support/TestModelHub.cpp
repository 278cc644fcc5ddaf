/*
 * Serves registered files over HTTPS on a free loopback port and misbehaves on request. One thread
 * accepts connections and starts another for each, which reads a single request, records it and
 * answers it. The scripted faults for the path are consulted first; without one, the file is sent
 * whole or as the requested range. Files, faults, recorded requests and the list of threads are
 * shared under mutex_, which is not held while a client is being served. The destructor raises
 * stopping_ and waits for every thread before it releases the socket and the TLS context.
 */
#include "support/TestModelHub.h"

#include <QFile>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace wf::test {
namespace {

const char* reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// False means the connection can no longer be used. SSL_write takes an int, so a large body goes
// out in pieces of at most 64 KiB; a size of 0 writes nothing and succeeds.
bool writeAll(SSL* ssl, const char* data, std::int64_t size) {
    while (size > 0) {
        const int chunk = static_cast<int>(std::min<std::int64_t>(size, 64 * 1024));
        const int written = SSL_write(ssl, data, chunk);
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

struct Range {
    std::int64_t first = 0;
    std::int64_t last = -1; // -1: to the end
};

// "bytes=100-199" gives 100 and 199, "bytes=100-" gives 100 and -1. A suffix such as "bytes=-500"
// or a list such as "bytes=0-1,5-9" gives nothing, and respond() then sends the whole file.
std::optional<Range> parseRange(const QByteArray& value) {
    if (!value.startsWith("bytes=")) {
        return std::nullopt;
    }
    const QByteArray spec = value.mid(6);
    const qsizetype dash = spec.indexOf('-');
    if (dash <= 0) {
        return std::nullopt;
    }
    Range range;
    bool ok = false;
    range.first = spec.left(dash).toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    if (dash + 1 < spec.size()) {
        range.last = spec.mid(dash + 1).toLongLong(&ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    return range;
}

} // namespace

// In these factories `times` is how many requests the fault serves; a negative number never runs
// out.
TestModelHub::Fault TestModelHub::Fault::answer(int status, int times) {
    return {Kind::status, status, 0, {}, times, kNone, {}};
}
// `bytes` counts the body bytes sent in this answer, not an offset in the file, so it also works
// on a resumed download.
TestModelHub::Fault TestModelHub::Fault::cutAfter(std::int64_t bytes, int times) {
    return {Kind::cutAfter, 0, bytes, {}, times, kNone, {}};
}
TestModelHub::Fault TestModelHub::Fault::ignoreRange(int times) {
    return {Kind::ignoreRange, 0, 0, {}, times, kNone, {}};
}
TestModelHub::Fault TestModelHub::Fault::wrongContentRange(int times) {
    return {Kind::wrongContentRange, 0, 0, {}, times, kNone, {}};
}
TestModelHub::Fault TestModelHub::Fault::redirect(int status, const QByteArray& location, int times) {
    return {Kind::redirect, status, 0, location, times, kNone, {}};
}
TestModelHub::Fault TestModelHub::Fault::stallAfter(std::int64_t bytes, int times) {
    return {Kind::stallAfter, 0, bytes, {}, times, kNone, {}};
}
TestModelHub::Fault TestModelHub::Fault::silent(int times) {
    return {Kind::silent, 0, 0, {}, times, kNone, {}};
}
// `announced` becomes the Content-Length and `sent` the real body size, so the two may disagree.
// kNone leaves the length out, or makes the body endless. `head` holds extra header lines, each
// ending in "\r\n".
TestModelHub::Fault TestModelHub::Fault::raw(int status, const QByteArray& head, std::int64_t announced,
                                             std::int64_t sent, int times) {
    return {Kind::raw, status, sent, {}, times, announced, head};
}

// Names are stored in lower case, so the lookup ignores case. A missing header and an empty one
// both give an empty array.
QByteArray TestModelHub::Request::header(const QByteArray& name) const {
    const auto found = headers.find(name.toLower());
    return found == headers.end() ? QByteArray() : found->second;
}

TestModelHub::TestModelHub() {
    // A client that goes away mid-answer must not take the test process down.
    ::signal(SIGPIPE, SIG_IGN);
    caFile_ = dir_.filePath(QStringLiteral("hub-ca.pem"));
    QFile ca(caFile_);
    if (!ca.open(QIODevice::WriteOnly) || ca.write(certificates_.authorityPEM()) < 0) {
        throw std::runtime_error("test hub: cannot write the CA file");
    }
    // Closing flushes the certificate to disk before a client can open the file.
    ca.close();

    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr || SSL_CTX_use_certificate(context_, certificates_.serverCertificate()) != 1 ||
        SSL_CTX_use_PrivateKey(context_, certificates_.serverKey()) != 1) {
        throw std::runtime_error("test hub: TLS context");
    }

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname() below reads back which.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("test hub: listener");
    }
    port_ = ntohs(address.sin_port);
    // Started last, since the thread uses the listener and the TLS context. The socket is already
    // listening, so a client may connect as soon as the constructor returns.
    acceptor_ = std::thread([this] { serve(); });
}

TestModelHub::~TestModelHub() {
    stopping_ = true;
    // Once the acceptor has ended, no further connection thread can be added, so the list taken
    // below is complete.
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // The threads are joined outside the lock, because handle() and respond() need the same
        // mutex to finish.
        connections.swap(connections_);
    }
    for (std::thread& connection : connections) {
        connection.join();
    }
    ::close(listener_);
    SSL_CTX_free(context_);
}

QString TestModelHub::host() const {
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

// `path` is appended right behind the port, so it must begin with a slash.
QUrl TestModelHub::url(const QString& path) const {
    return QUrl(QStringLiteral("https://") + host() + path);
}

// Adding a path again replaces its content. The path must equal the request target exactly,
// including any query.
void TestModelHub::addFile(const QString& path, const QByteArray& content) {
    std::lock_guard lock(mutex_);
    files_[path] = content;
}

// Faults for one path queue up. After answer(503, 2) and cutAfter(100, 1), the first two requests
// get 503, the third is cut after 100 bytes and the fourth is answered normally.
void TestModelHub::addFault(const QString& path, const Fault& fault) {
    std::lock_guard lock(mutex_);
    faults_[path].push_back(fault);
}

std::vector<TestModelHub::Request> TestModelHub::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<TestModelHub::Request> TestModelHub::requests(const QString& path) const {
    std::vector<Request> matching;
    // Works on the copy the other overload made under the lock.
    for (const Request& request : requests()) {
        if (QString::fromUtf8(request.target) == path) {
            matching.push_back(request);
        }
    }
    return matching;
}

// The same size and seed give the same bytes on every run, so a test can compare a download
// without storing the data. A shorter result is the beginning of a longer one with the same seed.
QByteArray TestModelHub::generatedBytes(std::int64_t size, std::uint32_t seed) {
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

void TestModelHub::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // Waits 50 ms at most, so that stopping_ is noticed soon even when nobody connects.
        if (::poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, client] { handle(client); });
    }
}

void TestModelHub::handle(int client) {
    // A client that never speaks does not hold the hub for long.
    timeval timeout{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
        QByteArray head;
        char buffer[4096];
        // Reads until the blank line that ends the headers; a request body is not waited for. A
        // timeout, a closed connection or an oversized head leaves the loop without that line, and
        // the request is then neither recorded nor answered.
        while (!head.contains("\r\n\r\n") && head.size() < 65536) {
            const int got = SSL_read(ssl, buffer, sizeof(buffer));
            if (got <= 0) {
                break;
            }
            head.append(buffer, got);
        }
        if (head.contains("\r\n\r\n")) {
            Request request;
            const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
            const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0) {
                    request.headers[line.left(colon).trimmed().toLower()] = line.mid(colon + 1).trimmed();
                }
            }
            {
                std::lock_guard lock(mutex_);
                // Recorded before the answer goes out, so a client that has its answer finds the
                // request in requests().
                requests_.push_back(request);
            }
            respond(ssl, client, request);
        }
    }
    // SSL_free does not close a descriptor set with SSL_set_fd, so the socket is closed
    // separately.
    SSL_free(ssl);
    ::close(client);
}

void TestModelHub::respond(SSL* ssl, int client, const Request& request) {
    const QString path = QString::fromUtf8(request.target);
    std::optional<Fault> fault;
    QByteArray content;
    bool found = false;
    {
        // Fault and content are copied under the lock, so a slow or stalled client does not block
        // other connections or the test's own calls.
        std::lock_guard lock(mutex_);
        auto& scripted = faults_[path];
        for (Fault& candidate : scripted) {
            // The first fault with uses left wins. A used-up one stays in the list with 0 and is
            // passed over.
            if (candidate.times != 0) {
                fault = candidate;
                if (candidate.times > 0) {
                    --candidate.times;
                }
                break;
            }
        }
        const auto file = files_.find(path);
        if (file != files_.end()) {
            content = file->second;
            found = true;
        }
    }

    // Announces `length` whatever is sent afterwards, which the cut and stalled answers rely on.
    // `extra` needs "\r\n" after each line, since the blank line follows it directly.
    const auto sendHead = [&](int status, std::int64_t length, const QByteArray& extra) {
        const QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) +
                                "\r\nContent-Length: " + QByteArray::number(static_cast<qlonglong>(length)) +
                                "\r\nConnection: close\r\n" + extra + "\r\n";
        return writeAll(ssl, head.constData(), head.size());
    };
    // Sends the TLS closing notice, which tells the client that the answer ended in order and was
    // not cut off.
    const auto finish = [&] { SSL_shutdown(ssl); };
    // Silent until the client gives up or the hub stops.
    const auto waitForClient = [&] {
        while (!stopping_) {
            pollfd peer{client, POLLIN, 0};
            if (::poll(&peer, 1, 50) > 0) {
                char byte = 0;
                // Anything the client still sends is read and dropped; a result of 0 or less means
                // it has closed, failed or timed out.
                if (SSL_read(ssl, &byte, 1) <= 0) {
                    break;
                }
            }
        }
    };
    const std::int64_t size = content.size();

    if (fault) {
        switch (fault->kind) {
        case Fault::Kind::status:
            sendHead(fault->status, 0, {});
            return finish();
        case Fault::Kind::redirect:
            sendHead(fault->status, 0, "Location: " + fault->location + "\r\n");
            return finish();
        case Fault::Kind::ignoreRange:
            if (sendHead(200, size, {})) {
                writeAll(ssl, content.constData(), size);
            }
            return finish();
        // Names the whole file as the range, whatever was asked: for 1000 bytes and a request for
        // "bytes=400-", the answer says "bytes 0-999/1000" and starts at byte 0.
        case Fault::Kind::wrongContentRange:
            if (sendHead(206, size,
                         "Content-Range: bytes 0-" + QByteArray::number(static_cast<qlonglong>(size - 1)) +
                             '/' + QByteArray::number(static_cast<qlonglong>(size)) + "\r\n")) {
                writeAll(ssl, content.constData(), size);
            }
            return finish();
        case Fault::Kind::silent:
            return waitForClient();
        case Fault::Kind::raw: {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(fault->status) + ' ' + reason(fault->status) +
                              "\r\nConnection: close\r\n" + fault->head;
            if (fault->announced != Fault::kNone) {
                head += "Content-Length: " + QByteArray::number(static_cast<qlonglong>(fault->announced)) +
                        "\r\n";
            }
            head += "\r\n";
            if (!writeAll(ssl, head.constData(), head.size())) {
                return;
            }
            const QByteArray filler = generatedBytes(64 * 1024, 3);
            // A body of 150000 bytes goes out as 65536, 65536 and 18928. With kNone the loop ends
            // only when the client leaves or the hub stops.
            for (std::int64_t left = fault->bytes;
                 (fault->bytes == Fault::kNone || left > 0) && !stopping_;) {
                const std::int64_t chunk = fault->bytes == Fault::kNone
                                               ? filler.size()
                                               : std::min<std::int64_t>(left, filler.size());
                if (!writeAll(ssl, filler.constData(), chunk)) {
                    return; // the client went away
                }
                left -= chunk;
            }
            return finish();
        }
        // These two use the normal answer below and only limit its body, so the file must be
        // registered; otherwise the client gets 404.
        case Fault::Kind::cutAfter:
        case Fault::Kind::stallAfter:
            break;
        }
    }
    if (!found) {
        sendHead(404, 0, {});
        return finish();
    }

    std::int64_t first = 0;
    std::int64_t last = size - 1;
    int status = 200;
    QByteArray extra;
    if (const std::optional<Range> range = parseRange(request.header("range"))) {
        if (range->first >= size) {
            sendHead(416, 0,
                     "Content-Range: bytes */" + QByteArray::number(static_cast<qlonglong>(size)) + "\r\n");
            return finish();
        }
        first = range->first;
        // An open end, or one past the file, keeps the last byte of the file: "bytes=400-5000" of
        // 1000 bytes becomes 400-999, a length of 600.
        if (range->last >= first && range->last < size) {
            last = range->last;
        }
        status = 206;
        extra = "Content-Range: bytes " + QByteArray::number(static_cast<qlonglong>(first)) + '-' +
                QByteArray::number(static_cast<qlonglong>(last)) + '/' +
                QByteArray::number(static_cast<qlonglong>(size)) + "\r\n";
    }
    const std::int64_t length = last - first + 1;
    if (!sendHead(status, length, extra)) {
        return;
    }
    std::int64_t toSend = length;
    if (fault && (fault->kind == Fault::Kind::cutAfter || fault->kind == Fault::Kind::stallAfter)) {
        // The head has already promised the full length. Resuming at 400 of 1000 bytes with
        // cutAfter(100) announces 600 and sends bytes 400 to 499; a limit above the length sends
        // everything.
        toSend = std::min(length, fault->bytes);
    }
    if (!writeAll(ssl, content.constData() + first, toSend)) {
        return;
    }
    if (fault && fault->kind == Fault::Kind::cutAfter) {
        return; // closed without finishing the body or the TLS session
    }
    if (fault && fault->kind == Fault::Kind::stallAfter) {
        return waitForClient();
    }
    finish();
}

} // namespace wf::test
