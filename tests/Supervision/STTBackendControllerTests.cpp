/*
 * Drives the controller behind the speech-to-text settings against shared settings, an in-memory
 * keychain, a model inventory and a loopback server, and checks what reaches each of them. A
 * choice is written to the settings within the call, while key access and connection tests answer
 * later, so the tests assert the first at once and spin for the others. Engines to rebuild come
 * back through a callback that the fixture collects. The fixture owns everything the controller
 * refers to and outlives it.
 */
#include "Models/ModelFolders.h"
#include "Supervision/STTBackendController.h"

#include "Crypto/ObservedKeychain.h"
#include "Models/ModelCacheLocator.h"
#include "Supervision/STTHealthMonitor.h"
#include "Supervision/SupervisionTestSupport.h"
#include "Transcription/RESTTranscriptionEngine.h"
#include "Transcription/STTRuntimeStatusTracker.h"
#include "support/LoopbackHTTPServer.h"
#include "support/SpinUntil.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace wf {
namespace {

using Choice = STTBackendController::EffectiveSTTChoice;
using Status = RemoteAPIConnectionTestStatus;
using test::spinUntil;
constexpr auto kParakeet = LocalSTTEngine::parakeetTdtV3;
constexpr auto kWhisper = LocalSTTEngine::whisperLargeV3;
const QString kKeyItem = QStringLiteral("de.talvik.wortfunk.rest.stt/api-key");

struct Controller : ::testing::Test {
    void SetUp() override { test::ensureSupervisionApp(); }

    // Without an argument the controller works on the fixture's own keychain; a test passes a
    // store to put an observer in front of it. The callback captures the fixture and the tracker
    // goes in as a plain pointer, so the controller must not outlive the fixture.
    std::unique_ptr<STTBackendController> make(std::shared_ptr<KeychainStore> store = {}) {
        return std::make_unique<STTBackendController>(
            *world.settings, store ? std::move(store) : keychain, world.inventory, nullptr,
            [this](LocalSTTEngine e) { swapped.push_back(e); }, nullptr, &tracker);
    }

    test::SupervisionWorld world;
    STTRuntimeStatusTracker tracker; // the engine's run-time failure a connection test clears
    std::shared_ptr<test::MemoryKeychain> keychain = std::make_shared<test::MemoryKeychain>();
    std::vector<LocalSTTEngine> swapped;
};

// The settings start with remote mode and Whisper as the local engine. Choosing Parakeet changes
// two fields, and each change is saved and announced by itself: first local with Whisper, then
// local with Parakeet. A listener therefore sees the state in between.
TEST_F(Controller, ChoosingALocalEngineInAnotherModeWritesTwoConfigurations) {
    world.setBackend({STTEngineMode::remote, QUrl("https://stt.example/v1"), "m", kWhisper});
    auto controller = make();
    EXPECT_EQ(controller->effectiveSTTChoice(), Choice::remote);

    std::vector<QByteArray> savedFiles;
    // Reading the file inside the handler proves that the configuration is on disk before
    // listeners hear of it. Read after the call, the file would show just the final state.
    world.settings->changes().stt.backend.connect([&](const STTBackendConfig&) {
        savedFiles.push_back(test::TempDir::read(STTBackendStore::defaultFile()));
    });
    controller->setEffectiveSTTChoice(Choice::parakeet);
    ASSERT_EQ(savedFiles.size(), 2U);
    EXPECT_TRUE(savedFiles[0].contains("\"local\"") && savedFiles[0].contains("whisperLargeV3"))
        << savedFiles[0].data();
    EXPECT_TRUE(savedFiles[1].contains("\"local\"") && savedFiles[1].contains("parakeetTdtV3"))
        << savedFiles[1].data();
    EXPECT_EQ(controller->effectiveSTTChoice(), Choice::parakeet);

    // The speech analyser keeps the local engine; choosing the same again is silent.
    controller->setEffectiveSTTChoice(Choice::apple);
    EXPECT_EQ(world.settings->stt().backend.localEngine, kParakeet);
    EXPECT_EQ(controller->effectiveSTTChoice(), Choice::apple);
    controller->setEffectiveSTTChoice(Choice::apple);
    EXPECT_EQ(savedFiles.size(), 3U);
}

// The monitor has a keychain of its own so that its loads are not mixed with the controller's. The
// expected count is 1 at the start, 2 after the save, and 3 and 4 after the two deletions; the
// blank key and the refused write add nothing.
TEST_F(Controller, SavingAndDeletingTheKeyNotifiesTheHealthMonitor) {
    // The monitor reads the key on its own keyring once at start and once per
    // change of its item in the keyring the controller writes, followed as
    // the application's root follows it.
    auto monitorKeychain = std::make_shared<test::MemoryKeychain>();
    STTHealthMonitor monitor(*world.settings, world.inventory, monitorKeychain, nullptr);
    ASSERT_TRUE(spinUntil([&] { return monitorKeychain->loads == 1; }));
    auto observed = std::make_shared<ObservedKeychain>(keychain);
    observed->followItem(QString::fromLatin1(STTBackendController::kKeyService),
                         QString::fromLatin1(STTBackendController::kKeyAccount), &monitor,
                         [&monitor] { monitor.apiKeyChanged(); });

    auto controller = make(observed);
    // Changes of the stored key as the view is told of them.
    int stateChanges = 0;
    // No value means no stored key. A signal that repeats the last mask is not counted, so storing
    // and deleting the key make two changes.
    std::optional<QString> shownMask;
    QObject::connect(controller.get(), &RemoteAPIBackendController::storedAPIKeyStateChanged, [&] {
        if (controller->storedAPIKeyMask() != shownMask) {
            shownMask = controller->storedAPIKeyMask();
            ++stateChanges;
        }
    });
    // The keyring is asked on a worker: until every call asked for answered.
    const auto answered = [&] {
        // The assertion returns from this lambda alone: a timeout is recorded as a failure, but
        // the test body runs on.
        ASSERT_TRUE(spinUntil([&] {
            return controller->storedAPIKeyCheck() != RemoteAPIBackendController::StoredAPIKeyCheck::checking;
        }));
    };

    // Blanks are no key: nothing is stored, and the text stays in the field instead of being
    // cleared as after a successful save.
    controller->setPendingAPIKey(QStringLiteral("  \n"));
    controller->saveAPIKey();
    answered();
    EXPECT_EQ(controller->pendingAPIKey(), QStringLiteral("  \n"));
    EXPECT_TRUE(keychain->empty());

    // White space around the key is cut off before storing. The mask keeps the first six and the
    // last three of the twenty characters; the eleven between them become four dots, which do not
    // give away the length.
    controller->setPendingAPIKey(QStringLiteral("  sk-proj0123456789xyz \n"));
    controller->saveAPIKey();
    answered();
    EXPECT_EQ(keychain->item(kKeyItem), QStringLiteral("sk-proj0123456789xyz"));
    EXPECT_TRUE(controller->pendingAPIKey().isEmpty());
    EXPECT_TRUE(controller->hasStoredAPIKey());
    EXPECT_EQ(controller->storedAPIKeyMask(), QString::fromUtf8("sk-pro••••xyz"));
    ASSERT_TRUE(spinUntil([&] { return monitorKeychain->loads == 2; }));

    // A refused write changes nothing and tells nobody.
    keychain->refuse = true;
    controller->setPendingAPIKey(QStringLiteral("other-key-123456"));
    controller->saveAPIKey();
    answered();
    EXPECT_EQ(controller->pendingAPIKey(), QStringLiteral("other-key-123456"));
    EXPECT_EQ(keychain->item(kKeyItem), QStringLiteral("sk-proj0123456789xyz"));

    // The refusal is still switched on, but it does not stop a removal. The second deletion finds
    // nothing and still makes the monitor read again, while the mask stays unset and adds no state
    // change.
    controller->deleteAPIKey();
    answered();
    EXPECT_FALSE(controller->hasStoredAPIKey());
    controller->deleteAPIKey(); // nothing stored: still a success
    answered();
    // Another item of the same keyring (the smoothing backend's key) is not
    // the monitor's.
    keychain->refuse = false;
    ASSERT_TRUE(observed->save(QStringLiteral("de.talvik.wortfunk.rest.llm"), QStringLiteral("api-key"),
                               QStringLiteral("sk-other")));
    ASSERT_TRUE(spinUntil([&] { return monitorKeychain->loads == 4; }));
    // The condition is never true, so this spins for the full 100 ms and the result is ignored. A
    // fifth load caused by the other item gets time to show up; a check right after the fourth
    // could miss it.
    spinUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(monitorKeychain->loads, 4);
    EXPECT_EQ(stateChanges, 2);
}

TEST_F(Controller, ConnectionTestAgainstALoopbackEndpoint) {
    int answer = 200;
    test::LoopbackHTTPServer server([&](const test::LoopbackHTTPServer::Request&) {
        test::LoopbackHTTPServer::Response response;
        response.status = answer;
        response.body = answer == 200 ? QByteArray(R"({"text":""})") : QByteArray(R"({"error":"bad key"})");
        return response;
    });
    auto controller = make();

    EXPECT_FALSE(controller->canRunConnectionTest()); // local mode
    controller->runConnectionTest();
    EXPECT_EQ(controller->connectionTestStatus(),
              Status::failure(QStringLiteral("Endpoint oder Modell fehlt.")));

    const QUrl endpoint(server.base() + QStringLiteral("/v1"));
    world.setBackend({STTEngineMode::remote, endpoint, QStringLiteral(" \t"), kParakeet});
    EXPECT_FALSE(controller->canRunConnectionTest());
    world.setBackend({STTEngineMode::remote, endpoint, QStringLiteral("whisper-1"), kParakeet});
    EXPECT_TRUE(controller->canRunConnectionTest());

    // A failure has to be recorded first, or its absence after the successful test would show
    // nothing. The key is stored after the controller was made, so the bearer header below proves
    // that it is not a value kept from construction.
    tracker.recordFailure(QStringLiteral("HTTP 502"));
    keychain->set(kKeyItem, QStringLiteral("sk-test"));
    controller->runConnectionTest();
    EXPECT_EQ(controller->connectionTestStatus(), Status::running());
    EXPECT_FALSE(controller->canRunConnectionTest());
    ASSERT_TRUE(spinUntil([&] { return controller->connectionTestStatus().state == Status::Case::success; }));
    EXPECT_GE(controller->connectionTestStatus().latencyMs, 0);
    ASSERT_TRUE(spinUntil([&] { return !tracker.lastFailure().has_value(); }));
    const auto request = server.requests().back();
    EXPECT_EQ(request.headers.at("authorization"), QByteArray("Bearer sk-test"));
    // One second of silence as a 16 kHz WAV.
    EXPECT_GT(request.body.size(), 32000);

    answer = 401;
    tracker.recordFailure(QStringLiteral("HTTP 502"));
    controller->runConnectionTest();
    ASSERT_TRUE(spinUntil([&] { return controller->connectionTestStatus().state == Status::Case::failure; }));
    EXPECT_TRUE(tracker.lastFailure()) << "a failed test proves nothing";
    // The expected text comes from an engine with the same endpoint, model and key instead of
    // being copied here. Its request goes to the same server, so the answer must stay at 401 until
    // the comparison is done.
    RESTTranscriptionEngine same(
        endpoint, "whisper-1", "de", [] { return QString("sk-test"); }, "x", 10);
    const std::vector<float> silence(16000, 0.0F);
    // Shown to the user: the German text, not the log's English.
    EXPECT_EQ(controller->connectionTestStatus().message,
              same.request(silence, std::nullopt, {}).error().userText());
    EXPECT_TRUE(controller->connectionTestStatus().message.startsWith(
        QStringLiteral("Der Remote-Dienst hat mit HTTP 401 geantwortet")));

    controller->resetConnectionTest();
    EXPECT_EQ(controller->connectionTestStatus(), Status::idle());

    // The settings page closed while the test ran: its answer still tells the
    // tracker that the engine works again.
    answer = 200;
    // The failure recorded before the 401 is still there, so its removal has to come from this
    // run. With the controller destroyed right after the start, the completion must reach the
    // tracker without touching the controller.
    controller->runConnectionTest();
    controller.reset();
    ASSERT_TRUE(spinUntil([&] { return !tracker.lastFailure().has_value(); }));
}

TEST_F(Controller, BadgesSizesAndModelDeletion) {
    // Parakeet verified with a file, Whisper's folder left without verification.
    for (auto [engine, bytes] : {std::pair{kParakeet, 300'000}, std::pair{kWhisper, 70'000}}) {
        QDir().mkpath(ModelFolders::modelDir(engine));
        QFile file(QDir(ModelFolders::modelDir(engine)).filePath(QStringLiteral("model.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    }
    world.setVerified(kParakeet, true);
    world.setBackend({STTEngineMode::remote, QUrl("https://stt.example/v1"), "m", kParakeet});
    auto controller = make();
    const ModelCacheLocator locator;

    const QList<BackendStatusBadge> base{{QStringLiteral("lokal"), BackendStatusBadge::Color::green}};
    EXPECT_EQ(controller->badges(kParakeet, true, base),
              base + BackendStatusBadges::loaded(locator.diskBytes(kParakeet)));
    EXPECT_EQ(controller->badges(kWhisper, false),
              BackendStatusBadges::missing(QStringLiteral("nicht geladen"), false));
    const auto whisperInfo = controller->installedModelInfo(kWhisper);
    EXPECT_FALSE(whisperInfo.isVerified);
    EXPECT_GT(whisperInfo.diskBytes, 0);
    // The total counts verified models alone: Whisper's 70000 bytes show in its own info above but
    // are left out here.
    EXPECT_EQ(controller->totalDiskBytes(), locator.diskBytes(kParakeet));
    EXPECT_TRUE(controller->isChoiceBroken(Choice::whisper));
    EXPECT_FALSE(controller->isChoiceBroken(Choice::parakeet));
    EXPECT_FALSE(controller->isChoiceBroken(Choice::remote));

    // The model of an engine not configured: removed, nothing rebuilt.
    controller->setPendingSTTDelete(kWhisper);
    controller->deleteSTTModel(kWhisper);
    EXPECT_FALSE(QFileInfo::exists(ModelFolders::modelDir(kWhisper)));
    EXPECT_TRUE(swapped.empty());
    EXPECT_EQ(controller->pendingSTTDelete(), std::nullopt);

    // The configured engine's model, in remote mode: rebuilt once.
    controller->deleteSTTModel(kParakeet);
    EXPECT_FALSE(QFileInfo::exists(ModelFolders::modelDir(kParakeet)));
    EXPECT_FALSE(world.inventory.inventory().entry(kParakeet).verified);
    EXPECT_EQ(swapped, std::vector<LocalSTTEngine>{kParakeet});
}

} // namespace
} // namespace wf
