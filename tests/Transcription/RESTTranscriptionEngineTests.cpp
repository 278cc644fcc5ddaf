/*
 * Tests the remote speech engine against HTTP servers on the same machine that give prepared
 * replies. The first tests check functions that need no server: the upload address, the error
 * texts and the multipart body. Later ones send a recording through request(), which returns the
 * engine's own error type, or transcribe(), which returns the general one, and look at what the
 * server received. The last two build the engine through TranscriptionEngineFactory with a local
 * stub behind it, so that a remote failure reaches the fallback handler, the status tracker and
 * the logs.
 */
#include "AudioStack/WAVEncoder.h"
#include "LocalEngineStub.h"
#include "Logging/AppLog.h"
#include "Transcription/FallbackTranscriptionEngine.h"
#include "Transcription/RESTTranscriptionEngine.h"
#include "Transcription/STTRuntimeStatusTracker.h"
#include "Transcription/TranscriptionEngineFactory.h"
#include "support/EventLog.h"
#include "support/LogCapture.h"
#include "support/LoopbackHTTPServer.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QRegularExpression>

namespace wf {
namespace {

using Server = test::LoopbackHTTPServer;

// The first log reader of a process switches the file log on.
const bool kFileLogOn = [] {
    // The reader is dropped at once; only the effect of creating it is wanted.
    test::EventLog prime;
    return true;
}();

RESTTranscriptionEngine engineFor(const QString& endpoint,
                                  std::optional<QString> key = QStringLiteral("sk-test"),
                                  double timeout = 5.0) {
    // The engine takes the key as a function, not as a value. The lambda holds its own copy, so
    // the engine can be used after this call has returned; std::nullopt stands for no key.
    return RESTTranscriptionEngine(
        QUrl(endpoint), QStringLiteral("whisper-1"), QStringLiteral("de"), [key] { return key; },
        QStringLiteral("Remote STT (whisper-1)"), timeout);
}

Server::Response json(int status, const QByteArray& body) {
    return {status, {{"Content-Type", "application/json"}}, body, false};
}

// One second of silence at 16 kHz, for tests in which the content of the audio does not matter.
const std::vector<float> kSecond(16000, 0.0f);

Server::Response stalled() {
    Server::Response response;
    // Used for a server that takes the request but leaves the client waiting, so the client has to
    // end the exchange itself.
    response.stall = true;
    return response;
}

// The path decides what is added. One that already ends in audio/transcriptions stays as it is,
// closing slash included; one that ends in v1 gets /audio/transcriptions; the others get
// /v1/audio/transcriptions. The v1 check goes by the last characters and not by a whole path
// segment, so proxyv1 counts too. A query stays behind the extended path.
TEST(RESTTranscriptionEngine, TranscriptionURLDerivation) {
    const std::vector<std::pair<QString, QString>> cases{
        {"https://api.example.com/v1/audio/transcriptions",
         "https://api.example.com/v1/audio/transcriptions"},
        {"https://api.example.com/v1/audio/transcriptions/",
         "https://api.example.com/v1/audio/transcriptions/"},
        {"https://api.example.com/v1", "https://api.example.com/v1/audio/transcriptions"},
        {"https://api.example.com/v1/", "https://api.example.com/v1/audio/transcriptions"},
        {"https://api.example.com", "https://api.example.com/v1/audio/transcriptions"},
        {"https://api.example.com/", "https://api.example.com/v1/audio/transcriptions"},
        {"https://api.example.com/openai", "https://api.example.com/openai/v1/audio/transcriptions"},
        {"https://api.example.com/proxyv1", "https://api.example.com/proxyv1/audio/transcriptions"},
        {"https://api.example.com/v1?tenant=a", "https://api.example.com/v1/audio/transcriptions?tenant=a"},
    };
    for (const auto& [endpoint, expected] : cases) {
        EXPECT_EQ(RESTTranscriptionEngine::transcriptionURL(QUrl(endpoint)).toString(), expected)
            << endpoint.toStdString();
    }
}

TEST(RESTTranscriptionEngine, ErrorDescriptions) {
    using Kind = RESTTranscriptionError::Kind;
    RESTTranscriptionError http{Kind::httpError};
    http.status = 500;
    // With an empty body the colon goes as well, so the text ends with the status.
    http.body = QString();
    EXPECT_EQ(http.description(), QStringLiteral("Remote engine HTTP 500"));
    http.status = 401;
    http.body = QStringLiteral("bad key");
    EXPECT_EQ(http.description(), QStringLiteral("Remote engine HTTP 401: bad key"));
    RESTTranscriptionError invalid{Kind::invalidResponse};
    invalid.reason = QStringLiteral("no HTTP response");
    EXPECT_EQ(invalid.description(),
              QStringLiteral("Remote engine returned invalid response: no HTTP response"));
    RESTTranscriptionError network{Kind::network};
    network.networkDescription = QStringLiteral("Couldn't connect to server");
    EXPECT_EQ(network.description(),
              QStringLiteral("Remote engine network error: Couldn't connect to server"));
    EXPECT_EQ(RESTTranscriptionError{Kind::timeout}.description(),
              QStringLiteral("Remote engine request timed out"));
    // Checked after the conversion to the general error type: a cancelled request must still count
    // as a cancellation, and a timeout must keep its text.
    EXPECT_TRUE(RESTTranscriptionError{Kind::cancelled}.asTranscriptionError().isCancellation());
    EXPECT_EQ(RESTTranscriptionError{Kind::timeout}.asTranscriptionError().description(),
              QStringLiteral("Remote engine request timed out"));
}

// What a banner and the dashboard show: German, whatever the log says; the
// server's own words stay as they came.
TEST(RESTTranscriptionEngine, UserTextsAreGerman) {
    using Kind = RESTTranscriptionError::Kind;
    RESTTranscriptionError http{Kind::httpError};
    http.status = 401;
    http.body = QStringLiteral("bad key");
    RESTTranscriptionError network{Kind::network};
    network.networkDescription = QStringLiteral("Couldn't connect to server");
    RESTTranscriptionError invalid{Kind::invalidResponse};
    invalid.reason = QStringLiteral("no HTTP response");
    // The HTTP text carries the status and the server's body. The network and invalid-response
    // texts leave out the technical detail set above, which stays in description().
    const std::pair<RESTTranscriptionError, const char*> cases[] = {
        {RESTTranscriptionError{Kind::timeout},
         "Der Remote-Dienst hat nicht rechtzeitig geantwortet (Zeitüberschreitung)."},
        {http, "Der Remote-Dienst hat mit HTTP 401 geantwortet: bad key."},
        {network, "Der Remote-Dienst ist über das Netzwerk nicht erreichbar."},
        {invalid, "Der Remote-Dienst hat keine gültige Antwort geschickt."},
        {RESTTranscriptionError{Kind::insecureEndpoint},
         "Die Adresse des Remote-Dienstes braucht HTTPS (einfaches HTTP nur für diesen Rechner)."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.userText(), QString::fromUtf8(text));
        EXPECT_EQ(error.asTranscriptionError().userMessage(), QString::fromUtf8(text));
        // The conversion to the general type must not let the English log wording through to the
        // user.
        EXPECT_FALSE(error.asTranscriptionError().userMessage().contains(QStringLiteral("Remote engine")));
    }
    // Another component's error without a German text of its own: a German
    // sentence, its English description only in the logs.
    const auto other =
        TranscriptionError::other(QStringLiteral("std::exception"), QStringLiteral("bad_alloc"));
    EXPECT_EQ(other.userMessage(), QStringLiteral("Die Spracherkennung ist fehlgeschlagen."));
    EXPECT_EQ(other.description(), QStringLiteral("bad_alloc"));
}

// The boundary is fixed to B so that the body can be compared byte by byte, line ends included. A
// single space still counts as a prompt and gets its part; a missing or empty prompt leaves the
// part out.
TEST(RESTTranscriptionEngine, MultipartBodyHasThePartsInOrder) {
    const auto engine = engineFor(QStringLiteral("https://api.example.com"));
    const QByteArray wav = "RIFFdata";
    const QByteArray expectedWithPrompt =
        "--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nde\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\n \r\n"
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
        "Content-Type: audio/wav\r\n\r\nRIFFdata\r\n--B--\r\n";
    EXPECT_EQ(engine.buildMultipartBody(wav, QStringLiteral("B"), QStringLiteral(" ")), expectedWithPrompt);
    // Cutting one part out of the first expectation checks that the other parts stay the same when
    // there is no prompt.
    QByteArray withoutPrompt = expectedWithPrompt;
    withoutPrompt.replace("--B\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\n \r\n", "");
    EXPECT_EQ(engine.buildMultipartBody(wav, QStringLiteral("B"), std::nullopt), withoutPrompt);
    EXPECT_EQ(engine.buildMultipartBody(wav, QStringLiteral("B"), QString()), withoutPrompt);
    // A generated boundary is a fixed prefix followed by 8, 4, 4, 4 and 12 upper-case hex digits,
    // the shape of a UUID.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^----WortfunkBoundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                  "[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(RESTTranscriptionEngine::makeBoundary())
                    .hasMatch());
}

TEST(RESTTranscriptionEngine, UploadsTheRecordingAndTrimsTheReply) {
    Server server(
        [](const Server::Request&) { return json(200, "{\"text\":\"  Hallo Welt \\n\",\"x\":1}"); });
    auto engine = engineFor(server.base() + QStringLiteral("/v1"));
    const std::vector<float> samples(800, 0.5f);
    const auto result = engine.transcribe(samples, QStringLiteral("Wortfunk"), {});
    ASSERT_TRUE(result) << result.error().description().toStdString();
    // The white space around the text is gone and the reply's extra field is ignored. The last
    // value is false because the remote engine answered itself; the fallback test below expects
    // true.
    EXPECT_EQ(*result, (TranscriptionResult{QStringLiteral("Hallo Welt"),
                                            QStringLiteral("Remote STT (whisper-1)"), false}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/audio/transcriptions");
    EXPECT_EQ(request.headers.at("authorization"), "Bearer sk-test");
    // The test cannot know the boundary beforehand, so it takes it from the header and builds the
    // body that should have arrived with it.
    const QByteArray contentType = request.headers.at("content-type");
    ASSERT_TRUE(contentType.startsWith("multipart/form-data; boundary=----WortfunkBoundary-"));
    const QString boundary =
        QString::fromUtf8(contentType.mid(QByteArray("multipart/form-data; boundary=").size()));
    EXPECT_EQ(request.body, engine.buildMultipartBody(WAVEncoder::encode(samples, 16000), boundary,
                                                      QStringLiteral("Wortfunk")));
}

TEST(RESTTranscriptionEngine, NoAuthorizationWithoutAKey) {
    // A missing key and an empty one are treated alike: the request goes out, but without the
    // header, not with an empty bearer value.
    for (const std::optional<QString>& key : {std::optional<QString>(), std::optional<QString>(QString())}) {
        // A new server for each round keeps the expected request count at one.
        Server server([](const Server::Request&) { return json(200, "{\"text\":\"ok\"}"); });
        ASSERT_TRUE(engineFor(server.base(), key).transcribe(kSecond, std::nullopt, {}));
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_FALSE(server.requests()[0].headers.contains("authorization"));
    }
}

TEST(RESTTranscriptionEngine, RepliesBecomeTheirErrors) {
    using Kind = RESTTranscriptionError::Kind;
    struct Case {
        Server::Response response;
        Kind kind;
        QString description;
    };
    // The error statuses keep the reply's body in the description if there is one. Status 200
    // alone is not enough: the reply needs a text field that holds a string, so a missing field, a
    // number and a body that is not JSON all end in the same error.
    const std::vector<Case> cases{
        {json(500, ""), Kind::httpError, QStringLiteral("Remote engine HTTP 500")},
        {json(401, "{\"error\":\"invalid key\"}"), Kind::httpError,
         QStringLiteral("Remote engine HTTP 401: {\"error\":\"invalid key\"}")},
        {json(429, "slow down"), Kind::httpError, QStringLiteral("Remote engine HTTP 429: slow down")},
        {json(200, "{\"transcript\":\"x\"}"), Kind::invalidResponse,
         QStringLiteral("Remote engine returned invalid response: expected JSON with a `text` field")},
        {json(200, "{\"text\":5}"), Kind::invalidResponse,
         QStringLiteral("Remote engine returned invalid response: expected JSON with a `text` field")},
        {json(200, "not json"), Kind::invalidResponse,
         QStringLiteral("Remote engine returned invalid response: expected JSON with a `text` field")},
    };
    for (const Case& c : cases) {
        // The lambda refers to c, which stays valid because the server is destroyed at the end of
        // each round.
        Server server([&](const Server::Request&) { return c.response; });
        // Calls request() and not transcribe(), because its error still has the kind to compare.
        const auto result = engineFor(server.base()).request(kSecond, std::nullopt, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().description(), c.description);
    }
}

// Four addresses that must be refused: plain HTTP to another machine, a scheme that is neither
// HTTP nor HTTPS even on this machine, HTTPS without a host, and an address without a scheme. No
// server is started, as the refusal has to come from the address alone.
TEST(RESTTranscriptionEngine, InsecureEndpointsSendNothing) {
    for (const QString& endpoint :
         {QStringLiteral("http://api.example.com/v1"), QStringLiteral("ftp://127.0.0.1/"),
          QStringLiteral("https://"), QStringLiteral("api.example.com/v1")}) {
        const auto result = engineFor(endpoint).request(kSecond, std::nullopt, {});
        ASSERT_FALSE(result) << endpoint.toStdString();
        EXPECT_EQ(result.error().kind, RESTTranscriptionError::Kind::insecureEndpoint);
        EXPECT_EQ(result.error().description(),
                  QStringLiteral("Remote engine endpoint requires HTTPS (plain HTTP only for this machine)"));
    }
}

TEST(RESTTranscriptionEngine, IdleServerTimesOut) {
    Server server([](const Server::Request&) { return stalled(); });
    // The timeout of 1.0 replaces the default of 5.0 to keep the test short.
    const auto result = engineFor(server.base(), QStringLiteral("k"), 1.0).request(kSecond, std::nullopt, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, RESTTranscriptionError::Kind::timeout);
}

TEST(RESTTranscriptionEngine, StopRequestCancelsTheUpload) {
    Server server([](const Server::Request&) { return stalled(); });
    std::stop_source stop;
    // Stops only once the server has the request, so the stop meets a transfer under way and not
    // an engine that has yet to begin. Being declared last, the thread is joined before the server
    // and the stop source it uses are destroyed.
    std::jthread canceller([&] {
        while (server.requests().empty()) {
            std::this_thread::yield();
        }
        stop.request_stop();
    });
    // The timeout is far longer than the test should take, so the request ends through the stop
    // and not through a timeout.
    const auto result = engineFor(server.base(), QStringLiteral("k"), 30.0)
                            .transcribe(kSecond, std::nullopt, stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isCancellation());
}

TEST(RESTTranscriptionEngine, RedirectToPlainHTTPForeignHostEndsAsHTTPError) {
    Server server([](const Server::Request&) {
        // Names under .invalid never resolve, so following this redirect could not lead to a
        // reply. The engine stays where it is and reports the redirect's own status, 302, as the
        // error.
        return Server::Response{
            302, {{"Location", "http://stt.example.invalid/v1/audio/transcriptions"}}, {}, false};
    });
    const auto result = engineFor(server.base()).request(kSecond, std::nullopt, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, RESTTranscriptionError::Kind::httpError);
    EXPECT_EQ(result.error().status, 302);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(RESTTranscriptionEngine, CrossHostRedirectDropsTheKey) {
    // Created first because the origin's reply needs its port.
    Server target([](const Server::Request&) { return json(200, "{\"text\":\"moved\"}"); });
    const QByteArray location =
        QStringLiteral("http://localhost:%1/v1/audio/transcriptions").arg(target.port()).toUtf8();
    Server origin([&](const Server::Request&) {
        // Status 307 makes the client repeat the same method and body, which is why the two bodies
        // can be compared below. After a 302 many clients turn a POST into a GET.
        return Server::Response{307, {{"Location", location}}, {}, false};
    });
    const auto result = engineFor(origin.base()).request(kSecond, std::nullopt, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, QStringLiteral("moved"));
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0].headers.at("authorization"), "Bearer sk-test");
    ASSERT_EQ(target.requests().size(), 1u);
    // The key is meant for the configured host only: the recording may move on to another host,
    // but the key may not go with it.
    EXPECT_FALSE(target.requests()[0].headers.contains("authorization"));
    EXPECT_EQ(target.requests()[0].body, origin.requests()[0].body);
}

TEST(RESTTranscriptionEngine, FailureFallsBackToTheLocalEngineAndTheTrackerRecordsIt) {
    Server server([](const Server::Request&) { return json(503, "busy"); });
    // The tracker and the two variables after it are declared ahead of the engine, because its
    // fallback handler refers to them.
    STTRuntimeStatusTracker tracker;
    int fallbacks = 0;
    QString fallbackName;
    STTBackendConfig config;
    config.mode = STTEngineMode::remote;
    config.endpoint = QUrl(server.base() + QStringLiteral("/v1"));
    config.model = QStringLiteral("whisper-1");
    // The factory takes the settings, the local engine, a key lookup, a handler for remote
    // failures and the function that makes the remote engine. After the 503 the handler runs once
    // with the remote error and the local engine's name, and the caller gets the local result.
    const auto engine = TranscriptionEngineFactory::build(
        config, std::make_shared<test::LocalEngineStub>(),
        [](const QString&, const QString&) { return std::optional<QString>(QStringLiteral("sk-key")); },
        [&](const TranscriptionError& error, const QString& name) {
            ++fallbacks;
            fallbackName = name;
            tracker.recordFailure(error);
        },
        &RESTTranscriptionEngine::make);
    // The combined engine goes by the remote name, even though the local engine answers below.
    EXPECT_EQ(engine->displayName(), QStringLiteral("Remote STT (whisper-1)"));
    const auto result = engine->transcribe(kSecond, std::nullopt, {});
    ASSERT_TRUE(result);
    // The call succeeds although the remote request failed; true marks the text as coming from the
    // fallback.
    EXPECT_EQ(*result,
              (TranscriptionResult{QStringLiteral("lokal"), QStringLiteral("Parakeet TDT v3"), true}));
    EXPECT_EQ(fallbacks, 1);
    EXPECT_EQ(fallbackName, QStringLiteral("Parakeet TDT v3"));
    // There may be no failure on record, so this is asserted before the message is read. The
    // message is the German user text, not the English description.
    ASSERT_TRUE(tracker.lastFailure());
    EXPECT_EQ(tracker.lastFailure()->message,
              QStringLiteral("Der Remote-Dienst hat mit HTTP 503 geantwortet: busy."));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.at("authorization"), "Bearer sk-key");
}

TEST(RESTTranscriptionEngine, AKeyEchoedInARejectionReachesNoLog) {
    // The slash matters, because JSON may write it plainly or with a backslash in front. The reply
    // holds the key once in each spelling, and both have to be removed.
    const QString key = QStringLiteral("sk-proj-Zq81/x7Lw");
    Server server([&](const Server::Request&) {
        return json(401, "{\"error\":{\"message\":\"Incorrect API key provided: " + key.toUtf8() +
                             "\",\"key\":\"sk-proj-Zq81\\/x7Lw\"}}");
    });
    STTBackendConfig config;
    config.mode = STTEngineMode::remote;
    config.endpoint = QUrl(server.base() + QStringLiteral("/v1"));
    config.model = QStringLiteral("whisper-1");
    // Both captures are in place before the engine is built, so they see what is logged during the
    // call.
    test::LogCapture systemLog;
    test::EventLog fileLog;
    STTRuntimeStatusTracker tracker;
    // What the application does with a failed remote dictation: one line in
    // each log, the tracker's message for the views.
    const auto engine = TranscriptionEngineFactory::build(
        config, std::make_shared<test::LocalEngineStub>(),
        [&](const QString&, const QString&) { return std::optional<QString>(key); },
        [&](const TranscriptionError& error, const QString& name) {
            // The logs take description() while the tracker keeps the user text. Both include the
            // server's body, so the key has to be gone from each of them.
            AppLog::systemLog(
                AppLog::Category::transcribe, AppLog::Level::error,
                QStringLiteral("remote STT failed: %1 — falling back to %2").arg(error.description(), name));
            AppLog::fileSink::settings(QStringLiteral("STT fallback to ") + name + QStringLiteral(": ") +
                                       error.description());
            tracker.recordFailure(error);
        },
        &RESTTranscriptionEngine::make);
    ASSERT_TRUE(engine->transcribe(kSecond, std::nullopt, {}));

    ASSERT_EQ(server.requests().size(), 1u);
    // The key did go out with the request, so its absence from the logs is not due to an unused
    // key.
    EXPECT_EQ(server.requests()[0].headers.at("authorization"), "Bearer " + key.toUtf8());
    QStringList logged;
    for (const auto& line : systemLog.lines()) {
        logged.append(line.message);
    }
    for (const QJsonObject& record : fileLog.records()) {
        // Searching the whole record as JSON also finds a key that sits in a field other than the
        // message.
        logged.append(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    }
    ASSERT_TRUE(tracker.lastFailure());
    logged.append(tracker.lastFailure()->message);
    // One hit each from the system log, the file log and the tracker. Without this count the next
    // check would also pass on empty logs.
    ASSERT_EQ(logged.filter(QStringLiteral("HTTP 401")).size(), 3) << qPrintable(logged.join('\n'));
    // Looks for a piece of the key from before the slash, which is the same in both spellings.
    EXPECT_EQ(logged.filter(QStringLiteral("Zq81")).size(), 0) << qPrintable(logged.join('\n'));
    // Only the key is replaced; the server's explanation around it stays readable.
    EXPECT_TRUE(
        tracker.lastFailure()->message.contains(QStringLiteral("Incorrect API key provided: <redacted>")));
}

} // namespace
} // namespace wf
