/*
 * Checks how one health value is worked out from the configuration, the model inventory,
 * downloads, the stored key, run-time failures and the speech analyser's asset. The first tests
 * call the static classification directly with fixed inputs. The others run a live monitor that
 * combines its sources again when told of a change, and that caches the slow answers, key and
 * asset, until it is told to ask anew. Those answers arrive later, so they are spun for, while the
 * other changes are asserted at once.
 */
#include "Supervision/STTHealthMonitor.h"

#include "Supervision/SupervisionTestSupport.h"
#include "Transcription/AppleSpeechAnalyzerEngine.h"
#include "Transcription/STTRuntimeStatusTracker.h"
#include "support/LogCapture.h"
#include "support/SpinUntil.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

using Reason = STTHealth::RemoteUnconfiguredReason;
using test::spinUntil;

const QUrl kHosted(QStringLiteral("https://api.openai.com/v1"));
const QUrl kSelfHosted(QStringLiteral("http://127.0.0.1:8080/v1"));

STTModelDownloadState downloadState(STTModelDownloadState::Kind kind, double fraction) {
    STTModelDownloadState state;
    state.kind = kind;
    state.fractionCompleted = fraction;
    return state;
}

int healthLines(const test::LogCapture& capture) {
    int n = 0;
    for (const auto& line : capture.lines(QStringLiteral("de.talvik.wort-funk.transcribe"))) {
        n += line.message.startsWith(QStringLiteral("stt health: ")) ? 1 : 0;
    }
    return n;
}

// The host decides, not the text of the address. Upper case makes no difference and a subdomain
// counts, but the match must end the host and begin at a dot: openai.com.example.net and
// notopenai.com both fail. A file address has no host and needs no key.
TEST(STTHealthClassification, KeyIsDemandedOnlyByTheHostedDomain) {
    const std::pair<const char*, bool> cases[] = {
        {"https://api.openai.com/v1", true},
        {"https://API.OpenAI.com/v1/audio/transcriptions", true},
        {"https://eu.api.openai.com", true},
        {"https://openai.com.example.net/v1", false},
        {"https://notopenai.com/v1", false},
        {"http://127.0.0.1:8080/v1", false},
        {"file:///tmp/x", false},
    };
    for (const auto& [url, required] : cases) {
        EXPECT_EQ(STTHealthMonitor::endpointRequiresAPIKey(QUrl(QString::fromLatin1(url))), required) << url;
    }
    EXPECT_FALSE(STTHealthMonitor::endpointRequiresAPIKey(std::nullopt));
}

TEST(STTHealthClassification, FirstRuleThatAppliesWins) {
    using Remote = STTHealthMonitor::RemoteContext;
    const auto parakeet = LocalSTTEngine::parakeetTdtV3;
    // The rows are filled by position. The remote part holds endpoint, model, whether a key is
    // stored, the last run-time failure and whether the local fallback is verified. An empty
    // fraction means no download, an empty apple value that the asset's state is not known yet.
    struct Case {
        const char* name;
        STTEngineMode mode;
        bool verified;
        std::optional<double> fraction;
        Remote remote;
        bool buildFailed;
        std::optional<bool> apple;
        STTHealth expected;
    };
    // Several rows meet more than one condition to pin down the order. In remote mode a missing
    // endpoint comes before a missing model, and a missing key before a recorded failure. In local
    // mode a failed build comes first, then a verified model, then a download, so verified with
    // 0.5 downloaded is ready. The speech analyser's mode looks at neither the build failure nor
    // the local model.
    const Case cases[] = {
        {"hosted, no key, download running",
         STTEngineMode::remote,
         false,
         0.3,
         {kHosted, "whisper-1", false, {}, false},
         false,
         {},
         STTHealth::remoteUnconfigured(Reason::missingAPIKey)},
        {"other host, no key",
         STTEngineMode::remote,
         false,
         {},
         {kSelfHosted, "whisper-1", false, {}, false},
         false,
         {},
         STTHealth::off()},
        {"model of blanks",
         STTEngineMode::remote,
         true,
         {},
         {kSelfHosted, " \t ", true, {}, true},
         false,
         {},
         STTHealth::remoteUnconfigured(Reason::missingModel)},
        {"no endpoint beats empty model",
         STTEngineMode::remote,
         true,
         {},
         {std::nullopt, "", true, {}, true},
         false,
         {},
         STTHealth::remoteUnconfigured(Reason::missingEndpoint)},
        {"failure, fallback verified",
         STTEngineMode::remote,
         true,
         {},
         {kHosted, "m", true, QString("HTTP 502"), true},
         false,
         {},
         STTHealth::remoteUnreachable("HTTP 502", true)},
        {"failure hidden while the key is missing",
         STTEngineMode::remote,
         true,
         {},
         {kHosted, "m", false, QString("HTTP 502"), true},
         false,
         {},
         STTHealth::remoteUnconfigured(Reason::missingAPIKey)},
        {"build failure beats a verified model",
         STTEngineMode::local,
         true,
         {},
         {},
         true,
         {},
         STTHealth::unavailable(parakeet)},
        {"build failure beats a download",
         STTEngineMode::local,
         false,
         0.5,
         {},
         true,
         {},
         STTHealth::unavailable(parakeet)},
        {"verified", STTEngineMode::local, true, 0.5, {}, false, {}, STTHealth::ready(parakeet)},
        {"downloading",
         STTEngineMode::local,
         false,
         0.25,
         {},
         false,
         {},
         STTHealth::installing(parakeet, 0.25)},
        {"missing", STTEngineMode::local, false, {}, {}, false, {}, STTHealth::unavailable(parakeet)},
        {"apple unknown", STTEngineMode::appleSpeech, false, {}, {}, true, {}, STTHealth::probing()},
        {"apple installed", STTEngineMode::appleSpeech, false, {}, {}, false, true, STTHealth::appleReady()},
        {"apple missing",
         STTEngineMode::appleSpeech,
         true,
         {},
         {},
         false,
         false,
         STTHealth::appleUnavailable()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(STTHealthMonitor::classify(c.mode, parakeet, c.verified, c.fraction, c.remote,
                                             c.buildFailed, c.apple),
                  c.expected)
            << c.name;
    }
    // The record gate of the unreachable remote follows the local fallback.
    EXPECT_TRUE(STTHealth::remoteUnreachable("x", true).canRecord());
    // Without a verified local model nothing could take over from the unreachable service, so
    // recording is blocked.
    EXPECT_FALSE(STTHealth::remoteUnreachable("x", false).canRecord());
    EXPECT_TRUE(STTHealth::probing().canRecord());
    EXPECT_FALSE(STTHealth::remoteUnconfigured(Reason::missingAPIKey).canRecord());
}

struct HealthMonitor : ::testing::Test {
    void SetUp() override { test::ensureSupervisionApp(); }

    test::SupervisionWorld world;
    std::shared_ptr<test::MemoryKeychain> keychain = std::make_shared<test::MemoryKeychain>();
    std::shared_ptr<test::ScriptedAssetProbe> probe = std::make_shared<test::ScriptedAssetProbe>();
    test::ScriptedDownloads downloads;
    STTRuntimeStatusTracker tracker;

    // Downloads and tracker are attached after construction, and the monitor refers to both, so it
    // must not outlive the fixture. Tests that look at the first health value set up the backend
    // before they call this.
    std::unique_ptr<STTHealthMonitor> makeMonitor() {
        auto monitor = std::make_unique<STTHealthMonitor>(*world.settings, world.inventory, keychain, probe);
        monitor->attach(&downloads, &tracker);
        return monitor;
    }
};

// The health reads missing key both before and after the first read of the empty keychain, so the
// load count is what shows that the read took place. The running download must not show, since
// remote mode ignores it.
TEST_F(HealthMonitor, TheKeyIsReadOffTheGuiThreadAndCachedUntilItChanges) {
    world.setBackend(
        {STTEngineMode::remote, kHosted, QStringLiteral("whisper-1"), LocalSTTEngine::parakeetTdtV3});
    downloads.active = {LocalSTTEngine::parakeetTdtV3};
    downloads.states[LocalSTTEngine::parakeetTdtV3] =
        downloadState(STTModelDownloadState::Kind::downloading, 0.4);
    auto monitor = makeMonitor();
    ASSERT_TRUE(spinUntil([&] { return keychain->loads == 1; }));
    EXPECT_EQ(monitor->health(), STTHealth::remoteUnconfigured(Reason::missingAPIKey));
    EXPECT_FALSE(monitor->canRecord());

    // Download ticks and other refreshes never ask the keyring again.
    const int loadsBefore = keychain->loads;
    // Twenty ticks move the fraction from 0 to 0.95; reading the keychain on each would mean
    // twenty more loads.
    for (int tick = 0; tick < 20; ++tick) {
        downloads.states[LocalSTTEngine::parakeetTdtV3].fractionCompleted = tick / 20.0;
        monitor->sourcesChanged();
    }
    EXPECT_EQ(keychain->loads, loadsBefore);

    // Told that the key changed, the monitor reads it again.
    keychain->set(QStringLiteral("de.talvik.wortfunk.rest.stt/api-key"), QStringLiteral("sk-x"));
    monitor->apiKeyChanged();
    ASSERT_TRUE(spinUntil([&] { return monitor->health() == STTHealth::off(); }));
    EXPECT_TRUE(monitor->canRecord());

    // Removed behind the monitor's back: seen again when the application
    // becomes active.
    keychain->clear();
    monitor->applicationBecameActive();
    ASSERT_TRUE(
        spinUntil([&] { return monitor->health() == STTHealth::remoteUnconfigured(Reason::missingAPIKey); }));
}

// This endpoint needs no key, so the health is right without waiting for the keychain. The failure
// stays recorded while Whisper becomes verified: the gate opens because there is a fallback now,
// not because the service has recovered.
TEST_F(HealthMonitor, RuntimeFailureShowsWhileRecordedAndGatesOnTheLocalFallback) {
    world.setBackend(
        {STTEngineMode::remote, kSelfHosted, QStringLiteral("whisper-1"), LocalSTTEngine::whisperLargeV3});
    auto monitor = makeMonitor();
    EXPECT_EQ(monitor->health(), STTHealth::off());

    tracker.recordFailure(QStringLiteral("HTTP 502"));
    monitor->sourcesChanged();
    EXPECT_EQ(monitor->health(), STTHealth::remoteUnreachable("HTTP 502", false));
    EXPECT_FALSE(monitor->canRecord());

    world.setVerified(LocalSTTEngine::whisperLargeV3, true);
    monitor->sourcesChanged();
    EXPECT_TRUE(monitor->canRecord());

    tracker.recordSuccess();
    monitor->sourcesChanged();
    EXPECT_EQ(monitor->health(), STTHealth::off());
}

TEST_F(HealthMonitor, BuildFailuresAndDownloadsInLocalMode) {
    const auto parakeet = LocalSTTEngine::parakeetTdtV3;
    world.setVerified(parakeet, true);
    auto monitor = makeMonitor();
    EXPECT_EQ(monitor->health(), STTHealth::ready(parakeet));

    // Capturing starts after the monitor has settled, so its first health line is not counted.
    // Marking the same failure twice must then leave a single line, because the second call
    // changes nothing.
    test::LogCapture capture;
    monitor->markBuildFailure(parakeet);
    monitor->markBuildFailure(parakeet);
    EXPECT_EQ(monitor->health(), STTHealth::unavailable(parakeet));
    EXPECT_EQ(healthLines(capture), 1);
    monitor->clearBuildFailure(parakeet);
    EXPECT_EQ(monitor->health(), STTHealth::ready(parakeet));

    // A failure of the engine not configured changes nothing visible.
    monitor->markBuildFailure(LocalSTTEngine::whisperLargeV3);
    EXPECT_EQ(monitor->health(), STTHealth::ready(parakeet));

    world.setVerified(parakeet, false);
    downloads.active = {parakeet};
    // The same fraction of 0.5 goes into each state, yet verifying shows 1.0 because the download
    // itself is over. A completed download still reads unavailable: the model is usable once the
    // inventory lists it as verified, not when the last byte has arrived.
    const std::pair<STTModelDownloadState::Kind, STTHealth> states[] = {
        {STTModelDownloadState::Kind::verifying, STTHealth::installing(parakeet, 1.0)},
        {STTModelDownloadState::Kind::failed, STTHealth::unavailable(parakeet)},
        {STTModelDownloadState::Kind::completed, STTHealth::unavailable(parakeet)},
    };
    for (const auto& [kind, expected] : states) {
        downloads.states[parakeet] = downloadState(kind, 0.5);
        monitor->sourcesChanged();
        EXPECT_EQ(monitor->health(), expected);
    }
}

// The one change is from a verified Parakeet to an unverified Whisper. The three calls after it
// give a single publication and a single log line, so observers may take each call as a real
// change. Registering the observer does not deliver the current value, or the count would be 2.
TEST_F(HealthMonitor, EqualRefreshesPublishAndLogNothing) {
    world.setVerified(LocalSTTEngine::parakeetTdtV3, true);
    auto monitor = makeMonitor();
    int published = 0;
    monitor->channel().observe([&](const STTHealth&) { ++published; });
    test::LogCapture capture;
    world.setBackend({STTEngineMode::local, std::nullopt, QString(), LocalSTTEngine::whisperLargeV3});
    monitor->backendConfigChanged();
    monitor->refresh();
    monitor->backendConfigChanged();
    EXPECT_EQ(published, 1);
    EXPECT_EQ(healthLines(capture), 1);
}

TEST_F(HealthMonitor, WithoutASpeechAnalyserItsModeFollowsTheLocalEngineAndMayRecord) {
    world.setBackend({STTEngineMode::appleSpeech, std::nullopt, QString(), LocalSTTEngine::parakeetTdtV3});
    world.setVerified(LocalSTTEngine::parakeetTdtV3, true);
    // This system's own engine: it does not exist here and never installs.
    STTHealthMonitor monitor(*world.settings, world.inventory, keychain,
                             std::make_shared<AppleSpeechAnalyzerEngine>(QStringLiteral("de-DE")));
    monitor.attach(&downloads, &tracker);
    EXPECT_EQ(monitor.health(), STTHealth::ready(LocalSTTEngine::parakeetTdtV3));
    EXPECT_TRUE(monitor.canRecord());
    monitor.applicationBecameActive();
    // Gives an answer queued by the activation the chance to arrive, so that a late probe result
    // would show in the check below.
    QCoreApplication::processEvents();
    EXPECT_EQ(monitor.health(), STTHealth::ready(LocalSTTEngine::parakeetTdtV3));
}

// While the asset's state is unknown recording stays allowed, and just a definite no closes the
// gate. Activation and a changed asset both discard the cached answer within the call, so the
// health returns to probing before the new answer is in.
TEST_F(HealthMonitor, SpeechAnalyserModeProbesAgainAfterActivation) {
    world.setBackend({STTEngineMode::appleSpeech, std::nullopt, QString(), LocalSTTEngine::parakeetTdtV3});
    auto monitor = makeMonitor();
    EXPECT_EQ(monitor->health(), STTHealth::probing());
    EXPECT_TRUE(monitor->canRecord());
    ASSERT_TRUE(spinUntil([&] { return monitor->health() == STTHealth::appleReady(); }));

    probe->installed = false;
    monitor->applicationBecameActive();
    EXPECT_EQ(monitor->health(), STTHealth::probing());
    ASSERT_TRUE(spinUntil([&] { return monitor->health() == STTHealth::appleUnavailable(); }));
    EXPECT_FALSE(monitor->canRecord());

    // Refreshes in between ask nothing new.
    const int asked = probe->asked;
    monitor->refresh();
    monitor->sourcesChanged();
    EXPECT_EQ(probe->asked, asked);

    probe->installed = true;
    monitor->appleAssetChanged();
    EXPECT_EQ(monitor->health(), STTHealth::probing());
    ASSERT_TRUE(spinUntil([&] { return monitor->health() == STTHealth::appleReady(); }));
}

} // namespace
} // namespace wf
