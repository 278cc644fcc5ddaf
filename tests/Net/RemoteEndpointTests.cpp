/*
 * Checks which endpoint URLs are acceptable and how redirects are followed, the latter with real
 * HTTP over loopback sockets. The policy tests work on URLs and host names alone. The redirect
 * tests start one or two LoopbackServer objects that answer on their own threads through a
 * callback, send a request through the guard and compare its result with what the servers
 * recorded. Where log records are checked, the EventLog has to exist before the call that writes
 * them.
 */
#include "Net/RemoteEndpointPolicy.h"
#include "Net/RemoteEndpointRedirectGuard.h"
#include "support/EventLog.h"

#include <QJsonObject>
#include <arpa/inet.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace wf {
namespace {

// Runs during static initialisation, so an EventLog has already been built and destroyed once when
// the first test starts.
const bool kLogReady = [] {
    test::EventLog prime;
    return true;
}();

using Verdict = RemoteEndpointPolicy::Verdict;

TEST(RemoteEndpointPolicy, Evaluate) {
    struct Case {
        const char* url;
        Verdict verdict;
    };
    const Case cases[] = {
        {"https://api.example.com/v1", Verdict::allowed},
        {"https://203.0.113.7", Verdict::allowed},
        {"HTTPS://API.EXAMPLE.COM", Verdict::allowed},
        {"http://LocalHost:8080", Verdict::allowed},
        {"http://127.0.0.1", Verdict::allowed},
        {"http://127.255.255.255", Verdict::allowed},
        {"http://[::1]:9000/x", Verdict::allowed},
        {"http://127.0.0.256", Verdict::insecureRemoteHTTP},
        {"http://127.0.0.1./", Verdict::insecureRemoteHTTP},
        {"http://localhost.localdomain", Verdict::insecureRemoteHTTP},
        {"http://10.0.0.5", Verdict::insecureRemoteHTTP},
        {"http://api.example.com", Verdict::insecureRemoteHTTP},
        {"ftp://example.com", Verdict::unsupportedScheme},
        {"example.com/v1", Verdict::unsupportedScheme},
        {"https:///v1", Verdict::missingHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(RemoteEndpointPolicy::evaluate(QUrl(QString::fromLatin1(c.url))), c.verdict);
    }
    // The text rule itself refuses shorthand and padded forms; URLs reach it
    // canonicalised (QUrl writes "127.1" as the loopback address 127.0.0.1).
    for (const char* host : {"127.1", "127.0.0.01", "127.0.0.+1", "127.0.0.1.", "128.0.0.1"}) {
        EXPECT_FALSE(RemoteEndpointPolicy::isLoopbackHost(QString::fromLatin1(host))) << host;
    }
    // The host may keep its IPv6 brackets, and the whole 127 range counts up to its last address.
    for (const char* host : {"[::1]", "LOCALHOST", "127.0.0.1", "127.255.255.255"}) {
        EXPECT_TRUE(RemoteEndpointPolicy::isLoopbackHost(QString::fromLatin1(host))) << host;
    }
}

// User info, path, query and fragment can carry keys or personal text, so none of them may reach
// the log.
TEST(RemoteEndpointPolicy, LogLabelShowsOnlySchemeHostAndPort) {
    EXPECT_EQ(
        RemoteEndpointPolicy::logLabel(QUrl(QStringLiteral("https://user:pw@api.test:8443/v1/x?key=s#f"))),
        QStringLiteral("https://api.test:8443"));
    // No port is filled in when the URL names none.
    EXPECT_EQ(RemoteEndpointPolicy::logLabel(QUrl(QStringLiteral("https://api.test/v1"))),
              QStringLiteral("https://api.test"));
    EXPECT_EQ(RemoteEndpointPolicy::logLabel(QUrl(QStringLiteral("http://[::1]:9000/"))),
              QStringLiteral("http://[::1]:9000"));
    // A missing URL and one without scheme and host both give an empty label.
    EXPECT_EQ(RemoteEndpointPolicy::logLabel(std::nullopt), QString());
    EXPECT_EQ(RemoteEndpointPolicy::logLabel(QUrl(QStringLiteral("relative/path"))), QString());
}

TEST(RemoteEndpointRedirectGuard, DecideKeepsCredentialsWithTheConfiguredOrigin) {
    const RemoteEndpointRedirectGuard guard(AppLog::Category::transcribe);
    const QUrl configured(QStringLiteral("https://api.test/v1"));
    test::EventLog log;
    // Still the same origin: host names compare without case, and 443 is what https uses when no
    // port is given.
    const auto same = guard.decide(configured, QUrl(QStringLiteral("https://API.test:443/v2")));
    EXPECT_TRUE(same.follow && same.sendCredentials);
    const auto otherHost = guard.decide(configured, QUrl(QStringLiteral("https://cdn.test/v1")));
    EXPECT_TRUE(otherHost.follow);
    EXPECT_FALSE(otherHost.sendCredentials);
    // The host alone is not enough: 8443 against the implied 443 makes another origin, so the
    // credentials stay behind.
    const auto otherPort = guard.decide(configured, QUrl(QStringLiteral("https://api.test:8443/v1")));
    EXPECT_FALSE(otherPort.sendCredentials);
    // Redirects that may be followed leave no record, even when the credentials are dropped.
    EXPECT_TRUE(log.records().empty());

    // Same host, but a step down from https to http, which is refused. The logged target below
    // also lacks the query with its key.
    const auto refused = guard.decide(configured, QUrl(QStringLiteral("http://api.test/v1?key=1")));
    EXPECT_FALSE(refused.follow);
    const auto records = log.withEvent(QStringLiteral("remote.redirect.rejected"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].value(QStringLiteral("logger")).toString(), QStringLiteral("transcribe"));
    EXPECT_EQ(records[0].value(QStringLiteral("level")).toString(), QStringLiteral("error"));
    EXPECT_EQ(records[0].value(QStringLiteral("message")).toString(), QStringLiteral("redirect rejected"));
    EXPECT_EQ(records[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("target")).toString(),
              QStringLiteral("http://api.test"));
}

// A minimal HTTP/1.1 server on a loopback address: one request per
// connection, answered by `respond` from the request's target; remembers
// every request it saw.
class LoopbackServer {
public:
    // `requestLine` is the first line without its line break; `head` runs from that same line up
    // to the blank line, which is not included.
    struct Seen {
        QByteArray requestLine;
        QByteArray head;
        QByteArray body;
    };

    LoopbackServer(const char* address, std::function<QByteArray(const QByteArray& target)> respond)
        : respond_(std::move(respond)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one; getsockname() below writes the
        // chosen port back into `addr`.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // EXPECT and not ASSERT, because ASSERT returns from the function with a form that a
        // constructor does not allow.
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        socklen_t length = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
        base_ = QStringLiteral("http://%1:%2").arg(QString::fromLatin1(address)).arg(port_);
        // Comes last: the socket is listening and the members are all built, including the mutex
        // and list declared after the thread. A client may connect at once, as the kernel queues
        // it until serve() accepts.
        thread_ = std::thread([this] { serve(); });
    }

    // shutdown() wakes a blocked accept4() with an error, which ends serve(). The descriptor is
    // closed after the join, so the thread cannot touch a number that has been handed out again.
    ~LoopbackServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    QString url(const char* path) const { return base_ + QString::fromLatin1(path); }

    // Returns a copy made under the lock, since the server's thread may append at the same time.
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void serve() {
        for (;;) {
            // Connections are served one after another; a failed accept is the loop's way out,
            // which the destructor counts on.
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                return;
            }
            QByteArray data;
            char buffer[4096];
            qsizetype headEnd = -1;
            qsizetype bodyLength = 0;
            // Reads until the head is complete and the announced body is there. With the blank
            // line found at 100 and a content length of 16, that takes 100 + 4 + 16 = 120 bytes.
            // Without a length header the head alone is enough.
            while (headEnd < 0 || data.size() < headEnd + 4 + bodyLength) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                data.append(buffer, n);
                // Searches all the data so far and not just the new piece, because the four bytes
                // can be split between two reads. Once found, the lengths are not parsed again.
                if (headEnd < 0 && (headEnd = data.indexOf("\r\n\r\n")) >= 0) {
                    for (const QByteArray& line : data.left(headEnd).split('\n')) {
                        if (line.toLower().startsWith("content-length:")) {
                            // 15 is the length of "content-length:"; trimming removes the space
                            // after it and the '\r' that splitting at '\n' leaves behind.
                            bodyLength = line.mid(15).trimmed().toLongLong();
                        }
                    }
                }
            }
            Seen request;
            request.requestLine = data.left(data.indexOf("\r\n"));
            request.head = data.left(headEnd);
            request.body = data.mid(headEnd + 4);
            {
                // Recorded before the answer goes out, so a test that has its response is sure to
                // find the request in seen().
                std::lock_guard lock(mutex_);
                seen_.push_back(request);
            }
            // "POST /moved HTTP/1.1" gives "/moved"; value() yields an empty target for a line
            // without a second word, where an index would be out of range.
            const QByteArray target = request.requestLine.split(' ').value(1);
            // The callback runs on the server's thread, so what it captures must outlive the
            // server. In the send below, MSG_NOSIGNAL turns a client that has already hung up into
            // an error instead of a signal that would end the process.
            const QByteArray response = respond_(target);
            ::send(client, response.constData(), static_cast<size_t>(response.size()), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::function<QByteArray(const QByteArray&)> respond_;
    int listener_ = -1;
    quint16 port_ = 0;
    QString base_;
    std::thread thread_;
    // Guards `seen_`; mutable so that the const seen() can lock it.
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

// `location` goes out as given, so it may be a full URL or just a path. The zero length and the
// close tell the client not to wait for a body or to reuse the connection, which serves a single
// request.
QByteArray redirect(int status, const QString& location) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Moved\r\nLocation: " + location.toUtf8() +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

QByteArray ok(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The line break in front ties the match to the start of a header name, so "Proxy-Authorization:"
// does not count.
bool hasAuthorization(const LoopbackServer::Seen& request) {
    return request.head.toLower().contains("\r\nauthorization:");
}

RemoteEndpointRedirectGuard::Request post(const QString& url) {
    RemoteEndpointRedirectGuard::Request request;
    request.url = QUrl(url);
    request.method = "POST";
    // One header that has to survive a change of host and one that must not.
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-test"}};
    request.body = R"({"text":"hallo"})";
    return request;
}

TEST(RemoteEndpointRedirectGuard, RefusesPlainHTTPToAnotherHost) {
    LoopbackServer server("127.0.0.1", [](const QByteArray&) {
        return redirect(307, QStringLiteral("http://10.0.0.5/v1/steal?token=1"));
    });
    test::EventLog log;
    const auto response = RemoteEndpointRedirectGuard::postprocess().perform(post(server.url("/v1/chat")));
    ASSERT_TRUE(response.has_value());
    // A refused redirect is no error: the caller gets the 307 itself, with no hop counted.
    EXPECT_EQ(response->status, 307);
    EXPECT_EQ(response->redirectsFollowed, 0);
    EXPECT_EQ(server.seen().size(), 1u);
    const auto records = log.withEvent(QStringLiteral("remote.redirect.rejected"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].value(QStringLiteral("logger")).toString(), QStringLiteral("postprocess"));
    EXPECT_EQ(records[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("target")).toString(),
              QStringLiteral("http://10.0.0.5"));
}

TEST(RemoteEndpointRedirectGuard, DropsAuthorizationOnAnotherHostKeepsItOnTheSame) {
    LoopbackServer other("127.0.0.2", [](const QByteArray&) { return ok("from other"); });
    // The chain is /start, then /moved on the same host by 308, then /elsewhere on the other host
    // by 307: two redirects in all.
    LoopbackServer origin("127.0.0.1", [&other](const QByteArray& target) {
        if (target == "/start") {
            return redirect(308, QStringLiteral("/moved"));
        }
        return redirect(307, other.url("/elsewhere"));
    });
    test::EventLog log;
    const auto response = RemoteEndpointRedirectGuard::transcribe().perform(post(origin.url("/start")));
    ASSERT_TRUE(response.has_value()) << response.error().logText.toStdString();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, QByteArray("from other"));
    EXPECT_EQ(response->redirectsFollowed, 2);
    EXPECT_EQ(response->url, QUrl(other.url("/elsewhere")));

    const auto atOrigin = origin.seen();
    ASSERT_EQ(atOrigin.size(), 2u);
    EXPECT_TRUE(hasAuthorization(atOrigin[0]));
    EXPECT_TRUE(hasAuthorization(atOrigin[1]));
    EXPECT_EQ(atOrigin[1].requestLine, QByteArray("POST /moved HTTP/1.1"));
    // 308 keeps method and body, so the second request repeats the first one's POST in full.
    EXPECT_EQ(atOrigin[1].body, QByteArray(R"({"text":"hallo"})"));
    const auto atOther = other.seen();
    ASSERT_EQ(atOther.size(), 1u);
    // Just the credentials are taken out at the change of host; the content type still goes along
    // with the body it describes.
    EXPECT_FALSE(hasAuthorization(atOther[0]));
    EXPECT_TRUE(atOther[0].head.contains("Content-Type: application/json"));
    EXPECT_TRUE(log.withEvent(QStringLiteral("remote.redirect.rejected")).empty());
}

TEST(RemoteEndpointRedirectGuard, SeeOtherContinuesAsGetAndLoopsAreBounded) {
    LoopbackServer server("127.0.0.1", [](const QByteArray& target) {
        if (target == "/submit") {
            return redirect(303, QStringLiteral("/result"));
        }
        if (target == "/result") {
            return ok("done");
        }
        // Any other target leads to /loop, which leads to itself, so the chain can end only on the
        // client's side.
        return redirect(302, QStringLiteral("/loop"));
    });
    const auto response = RemoteEndpointRedirectGuard::transcribe().perform(post(server.url("/submit")));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, QByteArray("done"));
    // After a 303 the POST becomes a GET without a body, unlike the 307 and 308 above.
    EXPECT_EQ(server.seen().back().requestLine, QByteArray("GET /result HTTP/1.1"));
    EXPECT_TRUE(server.seen().back().body.isEmpty());

    const auto looped = RemoteEndpointRedirectGuard::transcribe().perform(post(server.url("/loop")));
    // Running out of hops is an error, whereas a refused redirect hands back its response.
    ASSERT_FALSE(looped.has_value());
    EXPECT_EQ(looped.error().kind, RemoteEndpointRedirectGuard::Error::Kind::tooManyRedirects);
}

TEST(RemoteEndpointRedirectGuard, BodyLimitStopsReading) {
    // Far more than one read can bring, so the limit is met in the middle of the transfer.
    const QByteArray big(4 * 1024 * 1024, 'x');
    LoopbackServer server("127.0.0.1", [&big](const QByteArray& target) {
        return target == "/big" ? ok(big) : ok(QByteArray(100, 'y'));
    });
    struct Case {
        const char* path;
        qsizetype limit;
        qsizetype kept;
        bool truncated;
    };
    // A limit of 0 means none. A body of exactly the limit is not truncated: 100 of 100 bytes is
    // whole, while a limit of 99 keeps 99 and sets the flag.
    const Case cases[] = {
        {"/small", 0, 100, false},
        {"/small", 100, 100, false},
        {"/small", 99, 99, true},
        {"/big", 0, big.size(), false},
        {"/big", 1024 * 1024, 1024 * 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
        auto request = post(server.url(c.path));
        request.bodyLimit = c.limit;
        const auto response = RemoteEndpointRedirectGuard::transcribe().perform(request);
        ASSERT_TRUE(response.has_value()) << response.error().logText.toStdString();
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body.size(), c.kept);
        EXPECT_EQ(response->bodyTruncated, c.truncated);
    }
}

TEST(RemoteEndpointRedirectGuard, StopTokenCancels) {
    LoopbackServer server("127.0.0.1", [](const QByteArray&) { return ok("late"); });
    std::stop_source stop;
    // Stopped before the request begins, so the result does not depend on timing.
    stop.request_stop();
    const auto response =
        RemoteEndpointRedirectGuard::transcribe().perform(post(server.url("/x")), stop.get_token());
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, RemoteEndpointRedirectGuard::Error::Kind::cancelled);
}

// A proxy from the environment (here one that refuses every connection) is
// not used for this machine's own addresses: the key and the text stay local.
TEST(RemoteEndpointRedirectGuard, LoopbackBypassesTheEnvironmentsProxy) {
    LoopbackServer server("127.0.0.1", [](const QByteArray&) { return ok("direkt"); });
    // qgetenv() gives an empty array for a variable that is not set, which is why the restore
    // below removes it in that case.
    const QByteArray saved = qgetenv("http_proxy");
    qputenv("http_proxy", "http://127.0.0.1:1");
    const auto response = RemoteEndpointRedirectGuard::postprocess().perform(post(server.url("/v1/chat")));
    // Restored before the assertions, because a failing ASSERT leaves the test at once and later
    // tests would inherit the proxy.
    if (saved.isEmpty()) {
        qunsetenv("http_proxy");
    } else {
        qputenv("http_proxy", saved);
    }
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    // The request reached the server itself, so it did not go by way of the proxy.
    EXPECT_EQ(server.seen().size(), 1u);
}

} // namespace
} // namespace wf
