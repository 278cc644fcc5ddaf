// The composition root booted in-process with a keyring in memory: the
// transcript API follows its settings, serves on loopback with one token,
// streams what the history appends, exports the history and shows its
// clients in the tray's line; the history's re-transcription and on-device
// comparison reach the store.
#include "Bootstrap/AppBootSequence.h"
#include "Bootstrap/AppDependencies.h"
#include "Dictation/DictationResultPipeline.h"
#include "RootTestSupport.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>

#include <chrono>
#include <functional>

namespace wf {
namespace {

// Processes events on the calling thread, so work queued for it goes on during the wait. The
// condition is asked once more at the end, so the result tells whether it holds then, not whether
// time ran out.
bool pumpUntil(const std::function<bool()>& done, int seconds = 20) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < giveUp) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// Port 0 lets the system pick a port. The probe closes when the function returns, which leaves the
// number for the API server to bind.
std::uint16_t freePort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// One client connection, read while the GUI thread keeps running (the
// history export runs on it).
class Client {
public:
    // Sends one GET request, with an Authorization header only if a token is given. It returns
    // before the connection stands: Qt buffers the bytes and sends them while the tests pump
    // events.
    Client(std::uint16_t port, const QByteArray& target, const std::optional<QString>& token = std::nullopt) {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        QByteArray head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (token) {
            head += "Authorization: Bearer " + token->toUtf8() + "\r\n";
        }
        // The extra line break makes the empty line that ends an HTTP request head.
        socket_.write(head + "\r\n");
    }
    // Everything until the server closes.
    QByteArray response() {
        // Needs both bytes and a closed socket. A refused connection also ends unconnected, but
        // with nothing received, so it runs into the time limit and gives an empty response.
        pumpUntil(
            [this] { return read().size() > 0 && socket_.state() == QAbstractSocket::UnconnectedState; });
        return read();
    }
    // Waits for `text` in what arrived so far.
    bool received(const QByteArray& text) {
        // Searches all that has arrived since the connection began, so text split over several
        // packets is found, and so is text from before this call. Unlike `response`, it suits a
        // stream that the server keeps open.
        return pumpUntil([this, &text] { return read().contains(text); });
    }

private:
    // Moves what the socket holds to the end of the buffer, which is never cleared.
    const QByteArray& read() {
        received_ += socket_.readAll();
        return received_;
    }

    QTcpSocket socket_;
    QByteArray received_;
};

// The tests share one booted root, its history and its keychain. Entries appended by one test stay
// in the store for the next, so each test works with the entry it appended itself.
class RootEgressTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new test::ScopedXdgHome();
        // Static because QApplication keeps references to argc and argv.
        static int argc = 1;
        static char name[] = "root_egress_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        defaults_ = new JSONFileUserDefaults(home_->root().file("defaults.json"));

        AppBootOptions options = test::quietBootOptions(defaults_);
        test::installStandInLocalEngines(options);
        keychain_ = new std::shared_ptr<test::MemoryKeychain>(std::make_shared<test::MemoryKeychain>());
        // Hands out the same keychain at each call, so `storedToken` reads what the root has
        // written.
        options.makeKeychain = [keychain = *keychain_] { return keychain; };
        AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
        keep_ = new std::shared_ptr<AppDependencies>(AppDependencies::boot(nullptr, options));
        deps_ = keep_->get();
        deps_->run();
    }

    static void TearDownTestSuite() {
        // The root is released first, while the application, the settings and the keychain it uses
        // still exist; the private home goes last.
        delete keep_;
        deps_ = nullptr;
        delete keychain_;
        delete app_;
        delete defaults_;
        delete home_;
    }

    // A failed load and an absent token both come back as no value, so a test cannot tell them
    // apart here.
    static std::optional<QString> storedToken() {
        const auto loaded = (*keychain_)->load(EgressTokenStore::kService, EgressTokenStore::kAccount);
        return loaded ? *loaded : std::nullopt;
    }

    // Changes two fields in a copy of the current settings and stores it whole, which keeps the
    // other fields. The server is not started or stopped directly; it follows the setting, so
    // callers wait with `serverRuns`.
    static void setAPI(bool enabled, std::uint16_t port) {
        EgressAPISettings api = deps_->appSettings().egressApi();
        api.enabled = enabled;
        api.port = port;
        deps_->appSettings().setEgressApi(api);
    }

    static bool serverRuns() {
        return deps_->egress().server().state().kind == EgressAPIServerState::Kind::running;
    }

    // Returns the very object handed to the store, so a test can watch later changes through it.
    static std::shared_ptr<HistoryEntry> appendEntry(const QString& text) {
        HistoryEntryInit init;
        init.rawText = text;
        init.processedText = text;
        // The re-transcription test expects to find this decision again in the entry's metadata.
        init.layer3InjectDecision = QStringLiteral("silence-skipped");
        auto entry = std::make_shared<HistoryEntry>(init);
        deps_->historyStore().append(entry);
        return entry;
    }

    static inline test::ScopedXdgHome* home_ = nullptr;
    static inline QApplication* app_ = nullptr;
    static inline JSONFileUserDefaults* defaults_ = nullptr;
    static inline std::shared_ptr<test::MemoryKeychain>* keychain_ = nullptr;
    static inline AppDependencies* deps_ = nullptr;
    static inline std::shared_ptr<AppDependencies>* keep_ = nullptr;
};

TEST_F(RootEgressTest, EnablingTheAPIServesWithOneTokenAndCountsClientsInTheTrayLine) {
    // The history is read on its worker once the application is ready.
    EXPECT_TRUE(pumpUntil([] { return deps_->historyStore().isLoaded(); }));
    TrayModel& tray = deps_->trayModel();
    tray.refresh();
    EXPECT_FALSE(serverRuns());
    EXPECT_FALSE(tray.egressStatus().has_value());
    EXPECT_FALSE(tray.egressHealthy());
    // No token exists before the API is first enabled.
    EXPECT_FALSE(storedToken().has_value());

    const std::uint16_t port = freePort();
    setAPI(true, port);
    ASSERT_TRUE(pumpUntil(serverRuns));
    // Read once the server runs: by then the token has to be in the keychain.
    const std::optional<QString> token = storedToken();
    ASSERT_TRUE(token.has_value());
    EXPECT_FALSE(token->isEmpty());

    // Sent without a token: the health route answers all the same, while the transcripts route
    // below refuses with 401.
    const QByteArray health = Client(port, "/api/v1/health").response();
    EXPECT_TRUE(health.startsWith("HTTP/1.1 200")) << health.toStdString();
    EXPECT_TRUE(health.endsWith("{\"status\":\"ok\"}")) << health.toStdString();
    EXPECT_TRUE(Client(port, "/api/v1/transcripts").response().startsWith("HTTP/1.1 401"));

    // A stream client: the tray line counts it without being asked again, and
    // what the history appends reaches it.
    tray.refresh();
    EXPECT_EQ(tray.egressStatus(), QStringLiteral("Externe API: Port %1 · 0 Clients").arg(port));
    EXPECT_TRUE(tray.egressHealthy());
    Client stream(port, "/api/v1/events?since=0", token);
    // The empty line ends the response head, so the stream has been accepted once it arrives.
    ASSERT_TRUE(stream.received("\r\n\r\n"));
    // Waits until the hub has counted the client. The tray line is then checked without a refresh,
    // and the entry is appended with the client known to be listening.
    ASSERT_TRUE(pumpUntil([&] { return deps_->egress().hub()->activeClientCount() == 1; }));
    EXPECT_EQ(tray.egressStatus(), QStringLiteral("Externe API: Port %1 · 1 Client").arg(port));
    const auto entry = appendEntry(QStringLiteral("Grüße aus dem Verlauf"));
    EXPECT_TRUE(stream.received("Grüße aus dem Verlauf"));

    // The history export runs on the GUI thread and comes back over the wire.
    const QByteArray history = Client(port, "/api/v1/history?since=0", token).response();
    EXPECT_TRUE(history.startsWith("HTTP/1.1 200")) << history.toStdString();
    // `QUuid` writes lower-case digits, while the export is expected to carry the id in upper case
    // and without braces.
    EXPECT_TRUE(history.contains(entry->id().toString(QUuid::WithoutBraces).toUpper().toUtf8()))
        << history.toStdString();

    // Off and on again: the same token, no second one.
    setAPI(false, port);
    ASSERT_TRUE(pumpUntil([] { return !serverRuns(); }));
    tray.refresh();
    EXPECT_FALSE(tray.egressStatus().has_value());
    EXPECT_FALSE(tray.egressHealthy());
    setAPI(true, port);
    ASSERT_TRUE(pumpUntil(serverRuns));
    EXPECT_EQ(storedToken(), token);
    // Leaves the API off, so the shared root goes to the next test without a running server.
    setAPI(false, port);
    ASSERT_TRUE(pumpUntil([] { return !serverRuns(); }));
}

TEST_F(RootEgressTest, ARetranscriptionIsWrittenBackToTheStoredEntry) {
    ASSERT_TRUE(pumpUntil([] { return deps_->isLocalEngineReady(); }));
    // Starts with empty text, so any text that appears later must come from the re-run.
    const auto entry = appendEntry(QString());
    const std::uint64_t seq = entry->sequenceNumber();
    // One second of quiet noise, held for a re-run.
    std::vector<float> samples(16000);
    // 16000 samples switching between 0.2 and -0.2 make the one second that is passed as 1000
    // below.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = (i % 2 == 0 ? 0.2f : -0.2f);
    }
    // The audio is kept under the entry's id and has to be there before the re-run asks for it by
    // that id.
    deps_->discardedAudio().retain(entry->id(), samples, 1000);
    deps_->pipeline().retranscribe(entry->id());

    ASSERT_TRUE(pumpUntil([&] { return !entry->processedText().isEmpty(); }));
    EXPECT_TRUE(entry->processedText().contains(QStringLiteral("Parakeet")))
        << entry->processedText().toStdString();
    // The same sequence number shows that the entry was changed in place and not appended anew.
    EXPECT_EQ(entry->sequenceNumber(), seq);
    ASSERT_TRUE(entry->extraMetadata().has_value());
    // The decision the entry had before the re-run is kept as its origin.
    EXPECT_EQ(entry->extraMetadata()->at(QStringLiteral("retranscribedFrom")),
              QStringLiteral("silence-skipped"));
}

TEST_F(RootEgressTest, AnOnDeviceComparisonFailsWithTheBackendsOwnError) {
    const auto entry = appendEntry(QStringLiteral("Ein Satz zum Vergleichen."));
    std::optional<HistoryStore::CompareResult> result;
    deps_->historyStore().beginCompareWithAppleFM(
        entry->id(), [&](HistoryStore::CompareResult r) { result = std::move(r); });
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    // There are two layers: the optional tells that the callback has come, and the result inside
    // it must hold an error and no comparison.
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(errorDescription(result->error()).toStdString(),
              "Backend nicht verfügbar (on-device foundation model not available on this system).");
}

// Calls the mapping directly and needs no booted root, hence no fixture.
TEST(EgressHistoryRequestMapping, KeepsRangeLimitFormatAndPrivacy) {
    const std::vector<std::pair<EgressHistoryFormat, HistoryExportFormat>> formats{
        {EgressHistoryFormat::json, HistoryExportFormat::json},
        {EgressHistoryFormat::csv, HistoryExportFormat::csv},
        {EgressHistoryFormat::markdown, HistoryExportFormat::markdown},
        {EgressHistoryFormat::txt, HistoryExportFormat::txt},
    };
    for (const auto& [asked, expected] : formats) {
        EgressHistoryRequest request;
        request.format = asked;
        request.privacy = EgressHistoryPrivacy::full;
        // 41 and the limit of 3 differ, so a mix-up of the two fields would show.
        request.range = EgressHistoryRequest::SinceSeq{41};
        request.limit = 3;
        const HistorySeqExportRequest mapped = EgressAssembly::historyRequest(request);
        EXPECT_EQ(mapped.format, expected);
        EXPECT_EQ(mapped.privacy, HistoryExportPrivacy::full);
        // Checked first because `std::get` throws when the variant holds the other alternative.
        ASSERT_TRUE(std::holds_alternative<HistorySeqExportRequest::SinceSeq>(mapped.range));
        EXPECT_EQ(std::get<HistorySeqExportRequest::SinceSeq>(mapped.range).seq, 41u);
        EXPECT_EQ(mapped.limit, 3);
    }

    const QDateTime from = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
    // One millisecond after `from`: if the mapping cut times to whole seconds, both ends would
    // become equal and the check on `to` would fail.
    const QDateTime to = from.addMSecs(1);
    EgressHistoryRequest request;
    request.range = EgressHistoryRequest::DateRange{from, to};
    const HistorySeqExportRequest mapped = EgressAssembly::historyRequest(request);
    ASSERT_TRUE(std::holds_alternative<HistorySeqExportRequest::DateRange>(mapped.range));
    EXPECT_EQ(std::get<HistorySeqExportRequest::DateRange>(mapped.range).from, from);
    EXPECT_EQ(std::get<HistorySeqExportRequest::DateRange>(mapped.range).to, to);
    // A limit that was not set must stay unset, and a request that names no privacy must come out
    // redacted.
    EXPECT_FALSE(mapped.limit.has_value());
    EXPECT_EQ(mapped.privacy, HistoryExportPrivacy::redacted);
    // A request left at its defaults maps to the sequence range without a starting number, not to
    // a date range.
    EXPECT_FALSE(std::get<HistorySeqExportRequest::SinceSeq>(
                     EgressAssembly::historyRequest(EgressHistoryRequest{}).range)
                     .seq.has_value());
}

} // namespace
} // namespace wf
