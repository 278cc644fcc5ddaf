// Transcript API: requests per second on the health route (wrk against a
// server whose rate limit is lifted) and publish-to-delivery latency of one
// event to 8 event-stream clients.
#include "Crypto/KeychainStore.h"
#include "EgressAPI/EgressAPIServer.h"
#include "EgressAPI/EgressEventHub.h"
#include "EgressAPI/EgressPortProbe.h"
#include "EgressAPI/EgressTokenStore.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace wf;

class MemoryKeychain final : public KeychainStore {
public:
    std::expected<void, KeychainError> save(const QString& s, const QString& a, const QString& v) override {
        std::lock_guard guard(lock_);
        items_[{s, a}] = v;
        return {};
    }
    std::expected<std::optional<QString>, KeychainError> load(const QString& s, const QString& a) override {
        std::lock_guard guard(lock_);
        const auto found = items_.find({s, a});
        return found == items_.end() ? std::nullopt : std::optional(found->second);
    }
    std::expected<void, KeychainError> remove(const QString& s, const QString& a) override {
        std::lock_guard guard(lock_);
        items_.erase({s, a});
        return {};
    }

private:
    std::mutex lock_;
    std::map<std::pair<QString, QString>, QString> items_;
};

struct Api {
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<EgressTokenStore> tokens = std::make_shared<EgressTokenStore>(keychain);
    std::shared_ptr<EgressEventHub> hub = std::make_shared<EgressEventHub>();
    std::unique_ptr<EgressAPIServer> server;
    QString token = tokens->regenerate().value();
    std::uint16_t port = EgressPortProbe::firstFreePort(std::uint16_t(28765), 1000, 0.05).value_or(28765);

    Api() {
        EgressServerTuning tuning;
        tuning.rateLimitRequests = INT_MAX; // measure the server, not the limiter
        server = std::make_unique<EgressAPIServer>(hub, tokens, EgressConnectionLimits{}, tuning);
        (void)server->start(port, EgressAccessMode::loopback, EgressAuthenticationMode::bearerToken);
    }
    ~Api() { server->stop(); }
};

void BM_HealthRequestsPerSecond(benchmark::State& state) {
    Api api;
    double perSecond = 0;
    for (auto _ : state) {
        QProcess wrk;
        wrk.start(QStringLiteral("wrk"),
                  {QStringLiteral("-t2"), QStringLiteral("-c16"), QStringLiteral("-d3s"),
                   QStringLiteral("http://127.0.0.1:%1/api/v1/health").arg(api.port)});
        wrk.waitForFinished(30000);
        const QString output = QString::fromUtf8(wrk.readAllStandardOutput());
        const auto match = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(output);
        if (!match.hasMatch()) {
            state.SkipWithError("wrk gave no figure (is it installed?)");
            return;
        }
        perSecond = match.captured(1).toDouble();
    }
    state.counters["requests_per_second"] = perSecond;
}
BENCHMARK(BM_HealthRequestsPerSecond)->Iterations(1)->Unit(benchmark::kSecond);

// One event-stream client on a raw socket.
struct StreamClient {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::string pending;
    StreamClient(std::uint16_t port, const QString& token) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        const std::string request =
            "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toStdString() +
            "\r\n\r\n";
        ::send(fd, request.data(), request.size(), 0);
        readUntil("\r\n\r\n");
    }
    ~StreamClient() { ::close(fd); }
    bool readUntil(const std::string& needle) {
        char chunk[4096];
        while (pending.find(needle) == std::string::npos) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 5000) < 1) {
                return false;
            }
            const auto n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return false;
            }
            pending.append(chunk, std::size_t(n));
        }
        pending.erase(0, pending.find(needle) + needle.size());
        return true;
    }
};

void BM_PublishToDeliveryEightClients(benchmark::State& state) {
    Api api;
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<StreamClient>(api.port, api.token));
    }
    std::uint64_t seq = 0;
    for (auto _ : state) {
        TranscriptEvent event;
        event.seq = ++seq;
        event.id = QUuid::createUuid();
        event.ts = QDateTime::currentDateTimeUtc();
        event.text = QStringLiteral("Hallo Welt");
        api.hub->publish(event);
        for (auto& client : clients) {
            if (!client->readUntil("}\n\n")) {
                state.SkipWithError("a client received nothing");
                return;
            }
        }
    }
}
BENCHMARK(BM_PublishToDeliveryEightClients)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
