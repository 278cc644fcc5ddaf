/*
 * Checks how a speech-to-text configuration becomes an engine, through
 * TranscriptionEngineFactory::build for the three modes and through buildLocalEngine for the local
 * models. The fixture hands build a fake local engine and lambdas that record their calls, so a
 * test can see which maker ran, with which arguments, and how often the fallback callback fired.
 * The buildLocalEngine tests work on real model folders and the inventory file instead. SetUp
 * clears both, so a test that wants a real engine has to mark its model verified first.
 */
#include "EngineTestSupport.h"
#include "Models/ModelFolders.h"

#include "ModelFixtures.h"
#include "Models/ModelCacheLocator.h"
#include "Models/ModelInventoryStore.h"
#include "Transcription/AppleSpeechStreamingEngine.h"
#include "Transcription/MissingModelEngine.h"
#include "Transcription/ParakeetEngine.h"
#include "Transcription/TranscriptionEngineFactory.h"
#include "Transcription/WhisperCppEngine.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace wf {
namespace {

using test::FakeEngine;

// Silence is enough, because no test here checks recognised speech: results come from the fake
// local engine or are errors.
const std::vector<float> kSamples(1600, 0.0f);

class EngineFactory : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::ensureApp();
        test::EngineEventLog::enable();
    }
    void SetUp() override {
        for (LocalSTTEngine kind : kAllLocalSTTEngines) {
            QDir(ModelFolders::modelDir(kind)).removeRecursively();
        }
        // The file goes before the store is created on the same path, so a verified flag set by an
        // earlier test cannot carry over.
        QFile::remove(ModelInventoryStore::defaultFile());
        store = std::make_unique<ModelInventoryStore>(ModelInventoryStore::defaultFile());
    }
    // Sets only the inventory flag and writes no model file, which lets a test pair a verified
    // entry with a missing, empty or damaged model.
    void markVerified(LocalSTTEngine kind) {
        store->updateEntry(kind, [](ModelInventoryEntry& entry) { entry.verified = true; });
    }

    std::unique_ptr<ModelInventoryStore> store;
    // Tests compare this pointer itself with what build returns, so it has to be the same object
    // that is passed in as the fallback.
    std::shared_ptr<FakeEngine> local =
        std::make_shared<FakeEngine>(QStringLiteral("Parakeet TDT v3"), "lokal");
    std::vector<RemoteEngineRequest> remoteRequests;
    std::vector<std::pair<QString, QString>> keychainReads;
    int fallbacks = 0;

    // Every engine made here is preset to a timeout error, so transcribing through the wrapper has
    // to reach the local fallback. The lambda captures the fixture and must not be called after
    // the test has ended.
    TranscriptionEngineFactory::RemoteEngineMaker makeRemote() {
        return [this](const RemoteEngineRequest& request) -> TranscriptionEnginePtr {
            remoteRequests.push_back(request);
            auto remote = std::make_shared<FakeEngine>(request.displayName);
            remote->error = TranscriptionError::other(QStringLiteral("RESTTranscriptionError"),
                                                      QStringLiteral("Remote engine request timed out"));
            return remote;
        };
    }
    // The real engine on this platform's stand-in analyser.
    TranscriptionEngineFactory::SpeechAnalyzerEngineMaker makeAppleSpeech() {
        return [this](const QString& locale) -> TranscriptionEnginePtr {
            appleLocales.push_back(locale);
            return std::make_shared<AppleSpeechStreamingEngine>(locale);
        };
    }

    // With withMakers false, both engine makers are null while the key reader and the fallback
    // counter stay in place. The key reader records each lookup before it answers, which shows
    // when a key is read and not just that it was.
    TranscriptionEnginePtr build(const STTBackendConfig& config, bool withMakers = true) {
        return TranscriptionEngineFactory::build(
            config, local,
            [this](const QString& service, const QString& account) -> std::optional<QString> {
                keychainReads.emplace_back(service, account);
                return QStringLiteral("sk-test");
            },
            [this](const TranscriptionError&, const QString&) { ++fallbacks; },
            withMakers ? makeRemote() : nullptr, withMakers ? makeAppleSpeech() : nullptr);
    }

    std::vector<QString> appleLocales;
};

TEST_F(EngineFactory, LocalModeReturnsTheLocalEngineItself) {
    // This compares pointers, so even a wrapper that merely forwards to the local engine would
    // fail.
    EXPECT_EQ(build(STTBackendConfig{}), local);
}

TEST_F(EngineFactory, RemoteModeWrapsTheRemoteEngineWithTheLocalFallback) {
    // The padded model name shows that a usable name is passed on untrimmed: " m " stays " m " in
    // the request and gives "Remote STT ( m )" as the display name.
    STTBackendConfig config{STTEngineMode::remote, QUrl(QStringLiteral("https://stt.example/v1")),
                            QStringLiteral(" m "), LocalSTTEngine::parakeetTdtV3};
    auto engine = build(config);
    ASSERT_EQ(remoteRequests.size(), 1u);
    const auto& request = remoteRequests[0];
    EXPECT_EQ(request.model, QStringLiteral(" m "));
    EXPECT_EQ(request.displayName, QStringLiteral("Remote STT ( m )"));
    EXPECT_EQ(request.language, QStringLiteral("de"));
    EXPECT_EQ(request.timeoutSeconds, 5.0);
    EXPECT_EQ(request.endpoint, *config.endpoint);
    EXPECT_TRUE(keychainReads.empty()); // read per request, not at build time
    // Calling the provider is what triggers the lookup, so the emptiness check has to come before
    // it. Afterwards exactly one service and account pair is recorded.
    EXPECT_EQ(request.apiKeyProvider(), QStringLiteral("sk-test"));
    EXPECT_EQ(keychainReads,
              (std::vector<std::pair<QString, QString>>{{"de.talvik.wortfunk.rest.stt", "api-key"}}));

    EXPECT_EQ(engine->displayName(), QStringLiteral("Remote STT ( m )"));
    const auto result = engine->transcribe(kSamples, std::nullopt, {});
    ASSERT_TRUE(result);
    // Text and engine name come from the local fake although the wrapper itself carries the remote
    // display name, so a caller can tell which engine really answered.
    EXPECT_EQ(*result, (TranscriptionResult{"lokal", "Parakeet TDT v3", true}));
    EXPECT_EQ(fallbacks, 1);
}

TEST_F(EngineFactory, RemoteModeWithoutEndpointOrModelIsLocalOnly) {
    // One entry lacks the endpoint, the other has a model name of whitespace only. " \n " counts
    // as missing, whereas " m " in the test above is accepted.
    const std::vector<STTBackendConfig> incomplete{
        {STTEngineMode::remote, std::nullopt, QStringLiteral("whisper-1"), LocalSTTEngine::parakeetTdtV3},
        {STTEngineMode::remote, QUrl(QStringLiteral("https://stt.example")), QStringLiteral(" \n "),
         LocalSTTEngine::parakeetTdtV3},
    };
    for (const auto& config : incomplete) {
        // A fresh capture for each configuration makes the expected single line belong to one
        // build call.
        test::LogCapture log;
        EXPECT_EQ(build(config), local);
        const auto lines = log.lines(QStringLiteral("de.talvik.wort-funk.transcribe"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message,
                  QString::fromUtf8("remote STT configured but endpoint/model missing — using local only"));
    }
    EXPECT_TRUE(remoteRequests.empty());
}

TEST_F(EngineFactory, AppleModeFallsBackBecauseTheAnalyserIsUnavailable) {
    // Building succeeds and the engine keeps the Apple name; the transcription result is what
    // shows that the local engine stepped in.
    auto engine =
        build(STTBackendConfig{STTEngineMode::appleSpeech, std::nullopt, {}, LocalSTTEngine::parakeetTdtV3});
    EXPECT_EQ(engine->displayName(), QStringLiteral("Apple SpeechAnalyzer"));
    const auto result = engine->transcribe(kSamples, std::nullopt, {});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->wasFallback);
    EXPECT_EQ(result->engineDisplayName, QStringLiteral("Parakeet TDT v3"));
    EXPECT_EQ(fallbacks, 1);

    // The Apple maker receives a full locale, unlike the remote request, which carries the bare
    // language "de".
    EXPECT_EQ(appleLocales, std::vector<QString>{QStringLiteral("de-DE")});
}

TEST_F(EngineFactory, ModesWithoutTheirEngineMakerAreLocalOnly) {
    // Both configurations are complete for their mode, which leaves the null maker as the only
    // reason to get the local engine.
    const STTBackendConfig remote{STTEngineMode::remote, QUrl(QStringLiteral("https://stt.example")),
                                  QStringLiteral("m"), LocalSTTEngine::parakeetTdtV3};
    const STTBackendConfig apple{STTEngineMode::appleSpeech, std::nullopt, {}, LocalSTTEngine::parakeetTdtV3};
    EXPECT_EQ(build(remote, false), local);
    EXPECT_EQ(build(apple, false), local);
}

TEST_F(EngineFactory, UnverifiedModelsGiveThePlaceholder) {
    for (LocalSTTEngine kind : kAllLocalSTTEngines) {
        auto engine = buildLocalEngine(kind, QStringLiteral("de"), *store);
        ASSERT_TRUE(engine);
        // A model that is not verified yields a successful result holding a placeholder, not an
        // error, and the placeholder remembers which engine it stands for.
        auto missing = std::dynamic_pointer_cast<MissingModelEngine>(*engine);
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->engine(), kind);
    }
}

// Walks one verified model through three states: no file gives the placeholder, a readable file
// gives the whisper engine, and a damaged file gives an error.
TEST_F(EngineFactory, VerifiedWhisperNeedsItsFile) {
    markVerified(LocalSTTEngine::whisperLargeV3);
    auto withoutFile = buildLocalEngine(LocalSTTEngine::whisperLargeV3, QStringLiteral("de"), *store);
    ASSERT_TRUE(withoutFile);
    EXPECT_EQ((*withoutFile)->displayName(), QStringLiteral("Whisper Large v3 (nicht geladen)"));

    const QString path = ModelCacheLocator().whisperBinURL();
    // SetUp removed this folder, so it has to be created again before the model can be written
    // into it.
    QDir().mkpath(ModelFolders::modelDir(LocalSTTEngine::whisperLargeV3));
    ASSERT_TRUE(fixtures::writeWhisperModel(path.toStdString()));
    auto real = buildLocalEngine(LocalSTTEngine::whisperLargeV3, QStringLiteral("de"), *store);
    ASSERT_TRUE(real);
    auto whisper = std::dynamic_pointer_cast<WhisperCppEngine>(*real);
    ASSERT_TRUE(whisper);
    EXPECT_EQ(whisper->displayName(), QStringLiteral("Whisper Large v3"));
    EXPECT_EQ(whisper->modelPath(), path);

    // Removing the file first makes the junk a new file, instead of truncating the one that the
    // engine still held above was opened from.
    QFile::remove(path);
    QFile bogus(path);
    ASSERT_TRUE(bogus.open(QIODevice::WriteOnly));
    bogus.write("junk");
    bogus.close();
    auto broken = buildLocalEngine(LocalSTTEngine::whisperLargeV3, QStringLiteral("de"), *store);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), TranscriptionError::whisperModelLoadFailed(path));
}

TEST_F(EngineFactory, VerifiedParakeetIsBuiltWithoutLookingAtTheFolder) {
    markVerified(LocalSTTEngine::parakeetTdtV3);
    // The folder exists but stays empty: the verified flag alone selects the engine, and the
    // contents matter only once transcribe is called.
    QDir().mkpath(ModelFolders::modelDir(LocalSTTEngine::parakeetTdtV3));
    auto engine = buildLocalEngine(LocalSTTEngine::parakeetTdtV3, QStringLiteral("de"), *store);
    ASSERT_TRUE(engine);
    auto parakeet = std::dynamic_pointer_cast<ParakeetEngine>(*engine);
    ASSERT_TRUE(parakeet);
    EXPECT_EQ(parakeet->displayName(), QStringLiteral("Parakeet TDT v3"));
    EXPECT_EQ(parakeet->cacheDirectory(), ModelFolders::modelDir(LocalSTTEngine::parakeetTdtV3));
    // The empty folder does not match the pinned digest: the first call says so.
    const auto result = parakeet->transcribe(kSamples, std::nullopt, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), TranscriptionError::parakeetBundleIntegrityFailed());
}

} // namespace
} // namespace wf
