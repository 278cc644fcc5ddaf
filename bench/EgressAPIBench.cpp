// Transcript API: requests per second on the health route (wrk against a
// server whose rate limit is lifted), what a flood of requests without a
// token writes to the log file (wrk against a server as shipped), latency of
// the authenticated list route
// under wrk with the token in the session keyring (run under
// scripts/with-keyring), and publish-to-delivery latency of one event to 8
// event-stream clients.
#include "Crypto/KeychainStore.h"
#include "Crypto/SecretServiceKeychain.h"
#include "EgressAPI/EgressAPIServer.h"
#include "EgressAPI/EgressEventHub.h"
#include "EgressAPI/EgressPortProbe.h"
#include "EgressAPI/EgressTokenStore.h"
#include "Foundation/Paths.h"
#include "Logging/AppLogFileSink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace wf;

// An in-process store for the benchmarks that don't measure the keyring, so they run without a
// Secret Service. Values are keyed by the pair of both names, and every operation holds the lock
// while it touches the map, so calls from different threads can't interleave.
class MemoryKeychain final : public KeychainStore {
public:
    std::expected<void, KeychainError> save(const QString& s, const QString& a, const QString& v) override {
        std::lock_guard guard(lock_);
        // Saving under an existing pair replaces the old value.
        items_[{s, a}] = v;
        return {};
    }
    std::expected<std::optional<QString>, KeychainError> load(const QString& s, const QString& a) override {
        std::lock_guard guard(lock_);
        const auto found = items_.find({s, a});
        // A missing entry is a success holding an empty optional, not an error; callers must check
        // both levels.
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

// A complete server for one benchmark. The default initialisers run in declaration order, and that
// order matters: tokens needs keychain, and token needs tokens. The server is built last, in the
// constructor body, once everything it is handed exists.
struct Api {
    std::shared_ptr<KeychainStore> keychain;
    std::shared_ptr<EgressTokenStore> tokens = std::make_shared<EgressTokenStore>(keychain);
    std::shared_ptr<EgressEventHub> hub = std::make_shared<EgressEventHub>();
    std::unique_ptr<EgressAPIServer> server;
    QString token = tokens->regenerate().value();
    // The probe starts at 28765; if it finds no free port, the same number is used anyway.
    std::uint16_t port = EgressPortProbe::firstFreePort(std::uint16_t(28765), 1000, 0.05).value_or(28765);

    // With limited set, the tuning keeps its default request limit; otherwise that limit is raised
    // out of reach.
    explicit Api(std::shared_ptr<KeychainStore> store = std::make_shared<MemoryKeychain>(),
                 bool limited = false)
        : keychain(std::move(store)) {
        EgressServerTuning tuning;
        if (!limited) {
            tuning.rateLimitRequests = INT_MAX; // measure the server, not the limiter
        }
        // The server shares this hub and token store, so an event published through hub is what
        // its clients see, and token is what they must send.
        server = std::make_unique<EgressAPIServer>(hub, tokens, EgressConnectionLimits{}, tuning);
        (void)server->start(port, EgressAccessMode::loopback, EgressAuthenticationMode::bearerToken);
    }
    // The destructor body runs before any member is destroyed, so the server stops while the hub,
    // token store and keychain still exist.
    ~Api() { server->stop(); }
};

// wrk's output for one run; empty when wrk is missing or failed.
QString runWrk(const QStringList& arguments) {
    QProcess wrk;
    wrk.start(QStringLiteral("wrk"), arguments);
    // The wait is in milliseconds. One minute leaves ample room for the longest run here, 15 s; a
    // longer -d value must stay below it.
    wrk.waitForFinished(60000);
    return QString::fromUtf8(wrk.readAllStandardOutput());
}

// A line such as "Requests/sec:   5234.10" gives 5234.10. Empty output, as from a missing wrk,
// gives no value, which the benchmarks turn into a skip.
std::optional<double> requestsPerSecond(const QString& output) {
    const auto match = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(output);
    return match.hasMatch() ? std::optional(match.captured(1).toDouble()) : std::nullopt;
}

// A percentile line of wrk's "--latency" table ("99%   12.34ms"), in milliseconds.
std::optional<double> latencyPercentile(const QString& output, int percent) {
    // The leading newline ties the match to the start of a table line, so a percentage further
    // along another line isn't taken. For 99 the pattern looks for "99%", a number and one of
    // three units; a figure in any other unit counts as no match.
    const auto match =
        QRegularExpression(QStringLiteral("\\n\\s*%1%\\s+([0-9.]+)(us|ms|s)\\b").arg(percent)).match(output);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const double value = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    // Everything is brought to milliseconds: 635.00us becomes 0.635, 1.20s becomes 1200, and ms
    // passes through.
    return unit == QStringLiteral("us")  ? value / 1000.0
           : unit == QStringLiteral("s") ? value * 1000.0
                                         : value;
}

// The health route's latency is the floor of every route under the same
// load: connection set-up and tear-down on the one server thread.
void BM_HealthRequestsPerSecond(benchmark::State& state) {
    Api api;
    // Declared outside the loop because the counters are set after it. The early return on a
    // missing figure is what allows them to be dereferenced there.
    std::optional<double> p50, p99, perSecond;
    for (auto _ : state) {
        const QString output = runWrk({QStringLiteral("-t2"), QStringLiteral("-c16"), QStringLiteral("-d3s"),
                                       QStringLiteral("--latency"),
                                       QStringLiteral("http://127.0.0.1:%1/api/v1/health").arg(api.port)});
        p50 = latencyPercentile(output, 50);
        p99 = latencyPercentile(output, 99);
        perSecond = requestsPerSecond(output);
        if (!p50 || !p99 || !perSecond) {
            state.SkipWithError("wrk gave no figure (is it installed?)");
            return;
        }
    }
    state.counters["p50_ms"] = *p50;
    state.counters["p99_ms"] = *p99;
    state.counters["requests_per_second"] = *perSecond;
}
// One iteration is already a whole wrk run, so the reported time is merely the run's length; the
// results are in the counters.
BENCHMARK(BM_HealthRequestsPerSecond)->Iterations(1)->Unit(benchmark::kSecond);

// Bytes and lines in the log folder.
std::pair<qint64, qint64> logVolume(const QString& folder) {
    // Lines the sink still holds must reach the files before they are read, or the growth would be
    // undercounted.
    AppLogFileSink::shared().flush();
    qint64 bytes = 0, lines = 0;
    for (const QFileInfo& file : QDir(folder).entryInfoList({QStringLiteral("*.jsonl")}, QDir::Files)) {
        QFile in(file.absoluteFilePath());
        if (in.open(QIODevice::ReadOnly)) {
            const QByteArray all = in.readAll();
            bytes += all.size();
            lines += all.count('\n');
        }
    }
    return {bytes, lines};
}

// A local client floods the health route without a token for 15 s against a
// server with the shipped limits and file logging on: the log file's growth.
void BM_LogGrowthUnderAnUnauthenticatedFlood(benchmark::State& state) {
    const QString folder = Paths::logsDir();
    QDir().mkpath(folder);
    AppLogFileSink::shared().configure(true, 14);
    Api api(std::make_shared<MemoryKeychain>(), true);
    // Taken once logging is on and the server has started, so that what start-up writes isn't
    // counted as growth from the flood.
    const auto before = logVolume(folder);
    std::optional<double> perSecond;
    for (auto _ : state) {
        perSecond =
            requestsPerSecond(runWrk({QStringLiteral("-t2"), QStringLiteral("-c16"), QStringLiteral("-d15s"),
                                      QStringLiteral("http://127.0.0.1:%1/api/v1/health").arg(api.port)}));
    }
    const auto after = logVolume(folder);
    // Logging goes off only after the second reading, and before the check for a figure, so a
    // failed run doesn't leave it on for later benchmarks.
    AppLogFileSink::shared().configure(false, 14);
    if (!perSecond) {
        state.SkipWithError("wrk gave no figure (is it installed?)");
        return;
    }
    // Only the difference counts: 1,200 bytes before and 9,200 after give 8,000.
    state.counters["log_bytes"] = double(after.first - before.first);
    state.counters["log_lines"] = double(after.second - before.second);
    state.counters["requests_per_second"] = *perSecond;
}
BENCHMARK(BM_LogGrowthUnderAnUnauthenticatedFlood)->Iterations(1)->Unit(benchmark::kSecond);

// The list route with a valid token, the token kept in the session's Secret
// Service as in the application; 20 events in the ring, and a full ring
// (256, a day of dictation).
void BM_ListRouteLatencyUnderLoad(benchmark::State& state) {
    auto keyring = std::make_shared<SecretServiceKeychain>();
    // Only an error skips the benchmark. A reachable service with no token stored yet returns
    // success with an empty optional and passes; Api then makes a token.
    if (!keyring->load(EgressTokenStore::kService, EgressTokenStore::kAccount)) {
        state.SkipWithError("no Secret Service (run under scripts/with-keyring)");
        return;
    }
    Api api(keyring);
    // Numbering starts at 1, so the request's since=0 lies before the first event. All events are
    // published before wrk starts, so the list doesn't change during the run.
    for (std::uint64_t seq = 1; seq <= std::uint64_t(state.range(0)); ++seq) {
        TranscriptEvent event;
        event.seq = seq;
        event.id = QUuid::createUuid();
        event.ts = QDateTime::currentDateTimeUtc();
        event.text = QStringLiteral("Hallo Welt, das ist Diktat Nummer %1.").arg(seq);
        api.hub->publish(event);
    }
    std::optional<double> p50, p99, perSecond;
    for (auto _ : state) {
        const QString output =
            runWrk({QStringLiteral("-t2"), QStringLiteral("-c16"), QStringLiteral("-d5s"),
                    QStringLiteral("--latency"), QStringLiteral("-H"),
                    QStringLiteral("Authorization: Bearer ") + api.token,
                    QStringLiteral("http://127.0.0.1:%1/api/v1/transcripts?since=0").arg(api.port)});
        p50 = latencyPercentile(output, 50);
        p99 = latencyPercentile(output, 99);
        perSecond = requestsPerSecond(output);
        if (!p50 || !p99 || !perSecond) {
            state.SkipWithError("wrk gave no figure (is it installed?)");
            return;
        }
    }
    state.counters["p50_ms"] = *p50;
    state.counters["p99_ms"] = *p99;
    state.counters["requests_per_second"] = *perSecond;
}
BENCHMARK(BM_ListRouteLatencyUnderLoad)->Arg(20)->Arg(256)->Iterations(1)->Unit(benchmark::kSecond);

// One event-stream client on a raw socket.
struct StreamClient {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::string pending;
    // Returns after the response head has been read, or the wait has failed, so later reads start
    // at the event data.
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
    // Consumes input up to and including the needle and keeps the rest for the next call: with
    // "a}\n\nb" pending and "}\n\n" wanted, "b" remains. The buffer is searched before the socket,
    // so a second event that arrived in the same chunk is found without waiting.
    bool readUntil(const std::string& needle) {
        char chunk[4096];
        while (pending.find(needle) == std::string::npos) {
            pollfd entry{fd, POLLIN, 0};
            // Below 1 covers both a timeout and a poll error. The 5 s apply to each wait for data,
            // not to the whole call.
            if (::poll(&entry, 1, 5000) < 1) {
                return false;
            }
            const auto n = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero means the server closed the connection, a negative value that the read failed.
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
    // Held by pointer so that each descriptor has one owner: copying clients as the vector grows
    // would close sockets still in use.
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
        // The clients are read in turn, but what reaches the later ones meanwhile waits in their
        // sockets. An iteration therefore ends when the slowest of the eight has its event.
        for (auto& client : clients) {
            // Matches the closing brace of an event's data plus the blank line that ends it. Each
            // client consumes one such ending per publish, which keeps it in step with the loop.
            if (!client->readUntil("}\n\n")) {
                state.SkipWithError("a client received nothing");
                return;
            }
        }
    }
}
// The library chooses the iteration count and may call the function several times, each with a new
// server and clients; that set-up is outside the timed loop.
BENCHMARK(BM_PublishToDeliveryEightClients)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // The log file goes to a folder of its own.
    QTemporaryDir state;
    // Both variables must be set before anything asks for a path. The temporary folder is declared
    // first in main, so it outlives the benchmarks and is removed on return.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(state.path()));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
