// The bundle's promise, end to end: after a dictation, a remote error that
// echoes the key and a transcript API token, the archive holds none of them.
#include "Bootstrap/DiagnosticsExport.h"

#include "Bootstrap/AppBootSequence.h"
#include "Bootstrap/RootTestSupport.h"
#include "Dictation/DictationResultPipeline.h"
#include "Foundation/Paths.h"
#include "Logging/AppLogFileSink.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/EventLog.h"
#include "support/LoopbackHTTPServer.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace wf {
namespace {

// The sentence is the whole output of the engine below, so finding it in the archive means
// dictated text got through. Its odd words make a chance match with ordinary log lines unlikely.
const QString kCanarySentence = QStringLiteral("der kanarienvogel zwitschert quittenmus über dem vulkan");
const QString kCanaryKey = QStringLiteral("sk-kanarie-7f3a9c21e4b8");

// Ignores the samples and returns the canary sentence for whatever audio it gets, so the
// transcript to search for is known in advance.
class CanaryEngine final : public TranscriptionEngine {
public:
    QString displayName() const override { return QStringLiteral("Kanarien-Engine"); }
    TranscriptionExpected<TranscriptionResult>
    transcribe(std::span<const float>, const std::optional<QString>&, std::stop_token) override {
        return TranscriptionResult{kCanarySentence, displayName(), false};
    }
};

TEST(DiagnosticsCanary, TheArchiveHoldsNoTranscriptKeyOrToken) {
    test::EventLog events; // file logging on, into a private folder
    // Read before ScopedXdgHome is set up and handed to the export further down, so the bundle
    // collects from the folder that was in force when file logging was switched on.
    const QString logsDir = Paths::logsDir();
    test::ScopedXdgHome home;
    QTemporaryDir out;
    JSONFileUserDefaults defaults(home.root().file(QStringLiteral("defaults.json")));

    // Answers every request with 401 and a body that repeats the key twice, once bare and once
    // behind "Bearer". A single arg() call fills both, because QString::arg replaces each
    // occurrence of the same place marker.
    test::LoopbackHTTPServer server([](const test::LoopbackHTTPServer::Request&) {
        test::LoopbackHTTPServer::Response response;
        response.status = 401;
        response.body =
            QStringLiteral(R"({"error":{"message":"Incorrect API key provided: %1. Sent: Bearer %1"}})")
                .arg(kCanaryKey)
                .toUtf8();
        return response;
    });

    // Shared with the factory in the boot options, so the booted application reads the very key
    // that the server echoes. It is saved before boot.
    auto keychain = std::make_shared<test::MemoryKeychain>();
    ASSERT_TRUE(
        keychain->save(QStringLiteral("de.talvik.wortfunk.rest.llm"), QStringLiteral("api-key"), kCanaryKey));
    AppBootOptions options = test::quietBootOptions(&defaults);
    options.makeKeychain = [keychain] { return keychain; };
    test::installStandInLocalEngines(options);
    // Assigned after installStandInLocalEngines, so this builder is the one that boot receives.
    options.buildLocalEngine = [](LocalSTTEngine, const QString&) {
        return TranscriptionExpected<TranscriptionEnginePtr>(std::make_shared<CanaryEngine>());
    };
    AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
    auto deps = AppDependencies::boot(nullptr, options);
    // Boot can return before the local engine is ready, and a dictation started too early might
    // not reach it.
    ASSERT_TRUE(test::spinUntil([&] { return deps->isLocalEngineReady(); }));

    Layer3Settings layer3 = deps->appSettings().layer3();
    layer3.smoothingBackendChoice = SmoothingBackendChoice::remote;
    // With a minimum of zero, the sentence's seven words cannot fall under the length threshold
    // that would skip smoothing and with it the remote request.
    layer3.layer3MinTokens = 0;
    layer3.smoothingRemote = {.endpoint = QUrl(server.base() + QStringLiteral("/v1")),
                              .model = QStringLiteral("m")};
    deps->appSettings().setLayer3(layer3);
    EgressAPISettings egress = deps->appSettings().egressApi();
    egress.enabled = true;
    egress.port = 0;
    deps->appSettings().setEgressApi(egress);
    // The token is generated here and compared by value later, so the test stops if there is none
    // to look for.
    const auto token = deps->egress().tokenStore()->regenerate();
    ASSERT_TRUE(token.has_value());

    // 24000 samples over 1500 ms amount to 16 kHz. The loop fills them with a half-scale sine of
    // about 509 Hz (0.2 × 16000 / 2π), so the recording is not silent.
    std::vector<float> samples(24000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.5f * static_cast<float>(std::sin(static_cast<double>(i) * 0.2));
    }
    DictationRequest request;
    request.samples = std::move(samples);
    request.heldMs = 1500;
    deps->pipeline().run(std::move(request));
    // The history entry shows that the run has got through, draining lets the pipeline finish what
    // is left, and the flush puts the log lines on disk. Exporting before these steps could miss
    // the very lines the test has to search.
    ASSERT_TRUE(test::spinUntil([&] { return deps->historyStore().entries().size() == 1; }));
    deps->pipeline().drainForTesting();
    EXPECT_FALSE(server.requests().empty()) << "the remote endpoint was asked";
    AppLogFileSink::shared().flush();

    // Both output folders lie in the temporary directory, so the export leaves the user's own
    // Downloads folder alone.
    DiagnosticsBundle::Environment environment;
    environment.logsDir = logsDir;
    environment.downloadsDir = out.filePath(QStringLiteral("Downloads"));
    environment.temporaryRoot = out.path();
    const auto result = DiagnosticsExport::run(DiagnosticsExport::extract(deps->appSettings()), environment);
    ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
    ASSERT_TRUE(result->payloadFiles.first().startsWith(QStringLiteral("logs/")));

    QProcess unzip;
    // With -p, unzip writes the decompressed content of the members to standard output. Searching
    // the zip itself would prove nothing, since compression hides the text.
    unzip.start(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-p"), result->zipPath});
    ASSERT_TRUE(unzip.waitForFinished(20000));
    const QString archive = QString::fromUtf8(unzip.readAllStandardOutput());
    // An empty or unreadable archive would pass every check below, so some text from the run must
    // be found first.
    ASSERT_TRUE(archive.contains(QStringLiteral("diagnostics.export")) ||
                archive.contains(QStringLiteral("Kanarien-Engine")) ||
                archive.contains(QStringLiteral("layer3")))
        << "the logs of the run are in the archive";
    // Smoothing or casing may alter the sentence, which a search for the whole of it would miss.
    // One rare word is therefore searched on its own too, in both capitalisations.
    const QStringList canaries{kCanarySentence, QStringLiteral("quittenmus"), QStringLiteral("Quittenmus"),
                               kCanaryKey, *token};
    for (const QString& canary : canaries) {
        EXPECT_FALSE(archive.contains(canary)) << canary.toStdString();
    }
    // Takes the application down while the defaults, server and folders it was given are still
    // alive.
    deps.reset();
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // Qt needs its application object before widgets or events are used. It also removes Qt's own
    // options from argv, leaving the rest to googletest.
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
