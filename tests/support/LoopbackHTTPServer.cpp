/*
 * A small HTTP server on the loopback interface that answers from a callback on its own thread.
 * The constructor opens the socket and starts serve(), which accepts one connection at a time and
 * lets handle() read one request, record it and send the callback's response. Waits use short
 * polls so that the stopping flag, set by the destructor, is noticed quickly. The list of requests
 * is shared with the test's thread and guarded by the mutex.
 */
#include "support/LoopbackHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace wf::test {

LoopbackHTTPServer::LoopbackHTTPServer(Handler handler)
    : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(listener_, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    address.sin_port = 0;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, once the listener and port are set.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    stopping_ = true;
    // The listener is closed only after the join, so the thread never polls a closed descriptor.
    thread_.join();
    ::close(listener_);
}

std::vector<LoopbackHTTPServer::Request> LoopbackHTTPServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHTTPServer::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        handle(client);
        ::close(client);
    }
}

void LoopbackHTTPServer::handle(int client) {
    QByteArray data;
    qsizetype headerEnd = -1;
    qsizetype contentLength = 0;
    Request request;
    char buffer[65536];
    while (!stopping_) {
        // The header block is parsed once, when its closing blank line has arrived; later rounds
        // only wait for the body.
        if (headerEnd < 0) {
            headerEnd = data.indexOf("\r\n\r\n");
            if (headerEnd >= 0) {
                // Splitting at the newline leaves a carriage return on each line, which trimmed()
                // removes.
                const QList<QByteArray> lines = data.left(headerEnd).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                request.method = first.value(0);
                request.target = first.value(1);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    if (colon > 0) {
                        // Names are stored in lower case so lookups need not care how the client
                        // wrote them; a repeated header keeps its last value.
                        request.headers[lines[i].left(colon).trimmed().toLower()] =
                            lines[i].mid(colon + 1).trimmed();
                    }
                }
                // A missing length reads as 0, so such a request ends at its blank line.
                contentLength = request.headers["content-length"].toLongLong();
                // A client that sends this header may hold its body back until it gets the interim
                // reply.
                if (request.headers.contains("expect")) {
                    const QByteArray goOn = "HTTP/1.1 100 Continue\r\n\r\n";
                    (void)::send(client, goOn.constData(), static_cast<size_t>(goOn.size()), MSG_NOSIGNAL);
                }
            }
        }
        // With the blank line found at 40 and a length of 5, the request is complete at 49 bytes.
        if (headerEnd >= 0 && data.size() - (headerEnd + 4) >= contentLength) {
            break;
        }
        pollfd readable{client, POLLIN, 0};
        if (::poll(&readable, 1, 20) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        // The client closed or failed before the request was complete, so it is neither recorded
        // nor answered.
        if (n <= 0) {
            return;
        }
        data.append(buffer, n);
    }
    if (headerEnd < 0) {
        return;
    }
    request.body = data.mid(headerEnd + 4, contentLength);
    {
        // Recorded before the callback runs, so a client that has its response can count on
        // finding the request in requests(). The lock ends with this block and is not held during
        // the callback.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const Response response = handler_(request);
    if (response.stall) {
        // Sends nothing and keeps the connection open until the client gives up or the server
        // stops; bytes that still arrive are discarded.
        while (!stopping_) {
            pollfd closed{client, POLLIN, 0};
            if (::poll(&closed, 1, 20) > 0 && ::recv(client, buffer, sizeof buffer, 0) <= 0) {
                return;
            }
        }
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
    }
    // The length is computed here from the body, and the connection closes after each response.
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += response.body;
    (void)::send(client, out.constData(), static_cast<size_t>(out.size()), MSG_NOSIGNAL);
}

} // namespace wf::test
