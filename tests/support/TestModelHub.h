#pragma once

#include "support/TestCertificates.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace wf::test {

// A model hub for download tests: HTTPS/1.1 on 127.0.0.1 (a free port) with a
// certificate made at start-up (clients trust `caFile()`), serving files from
// memory with byte ranges ("bytes=N-" and "bytes=N-M"), plus faults scripted
// per path. Each connection carries one request and runs on its own thread.
class TestModelHub {
public:
    // A scripted misbehaviour for the next requests of one path.
    struct Fault {
        enum class Kind {
            status,
            cutAfter,
            ignoreRange,
            wrongContentRange,
            redirect,
            stallAfter,
            silent,
            raw
        };
        static constexpr int kAlways = -1;
        // For `raw`: no Content-Length, or a body that does not end.
        static constexpr std::int64_t kNone = -1;

        Kind kind = Kind::status;
        int status = 0;
        std::int64_t bytes = 0;
        QByteArray location;
        // Requests it applies to; kAlways: every one.
        int times = 1;
        // raw: the announced Content-Length (kNone: none) and extra header lines.
        std::int64_t announced = kNone;
        QByteArray head;

        // Answers `status` with an empty body.
        static Fault answer(int status, int times = 1);
        // Announces the whole answer, sends `bytes` of its body, then closes.
        static Fault cutAfter(std::int64_t bytes, int times = 1);
        // Answers 200 with the whole file whatever the Range.
        static Fault ignoreRange(int times = 1);
        // Answers 206 from byte 0 with "Content-Range: bytes 0-…" whatever was asked.
        static Fault wrongContentRange(int times = 1);
        // Answers `status` with this Location.
        static Fault redirect(int status, const QByteArray& location, int times = 1);
        // Sends the head and `bytes` of the body, then nothing until the client gives up.
        static Fault stallAfter(std::int64_t bytes, int times = 1);
        // Reads the request, then answers nothing until the client gives up.
        static Fault silent(int times = 1);
        // Answers `status` with the header lines `head` ("Name: value\r\n" each),
        // a Content-Length of `announced` (kNone: none; the body then ends with
        // the connection) and `sent` filler bytes (kNone: until the client
        // goes away), whatever the request and the file.
        static Fault raw(int status, const QByteArray& head, std::int64_t announced, std::int64_t sent,
                         int times = 1);
    };

    struct Request {
        QByteArray method;
        QByteArray target;
        std::map<QByteArray, QByteArray> headers; // names in lower case
        QByteArray header(const QByteArray& name) const;
    };

    TestModelHub();
    ~TestModelHub();
    TestModelHub(const TestModelHub&) = delete;
    TestModelHub& operator=(const TestModelHub&) = delete;

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:<port>": the host part of the hub's addresses.
    QString host() const;
    // "https://127.0.0.1:<port><path>"
    QUrl url(const QString& path) const;
    // The PEM file of the authority that signed the hub's certificate.
    QString caFile() const { return caFile_; }

    void addFile(const QString& path, const QByteArray& content);
    void addFault(const QString& path, const Fault& fault);

    // Every request so far, in arrival order.
    std::vector<Request> requests() const;
    std::vector<Request> requests(const QString& path) const;

    // `size` deterministic bytes that differ per `seed`.
    static QByteArray generatedBytes(std::int64_t size, std::uint32_t seed = 1);

private:
    void serve();
    void handle(int client);
    void respond(SSL* ssl, int client, const Request& request);

    TestCertificates certificates_;
    QTemporaryDir dir_;
    QString caFile_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    std::map<QString, QByteArray> files_;
    std::map<QString, std::deque<Fault>> faults_;
    std::vector<Request> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace wf::test
