#include "Models/DownloadPrinters.h"
#include "Models/DownloadTestSupport.h"
#include "Models/FakeDownloadCoordinator.h"
#include "Models/LLMModelDownloadController.h"
#include "Models/STTModelDownloadController.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"
#include "support/TestModelHub.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <semaphore>
#include <thread>

namespace wf {
namespace {

using namespace std::chrono_literals;
using test::TestModelHub;
using Fault = TestModelHub::Fault;
using SKind = STTModelDownloadState::Kind;
using LKind = LLMModelDownloadState::Kind;

TEST(DownloadControllerTexts, EveryErrorHasItsGermanText) {
    struct Case {
        ModelDownloadError error;
        QString speech;
        QString layerThree;
    };
    const Case cases[] = {
        {ModelDownloadError::hashMismatch(QString(64, '0'), QString(64, '1'), QStringLiteral("f")),
         QStringLiteral("Prüfsumme stimmt nicht — Datei beschädigt."),
         QStringLiteral("Prüfsumme stimmt nicht — Datei beschädigt.")},
        {ModelDownloadError::networkTimeout(60), QStringLiteral("Verbindung hat zu lange gebraucht (60 s)."),
         QStringLiteral("Verbindung hat zu lange gebraucht.")},
        {ModelDownloadError::httpError(404, QStringLiteral("f")), QStringLiteral("Server-Fehler (HTTP 404)."),
         QStringLiteral("Server-Fehler (HTTP 404).")},
        {ModelDownloadError::ioError(QStringLiteral("disk full")), QStringLiteral("Schreibfehler: disk full"),
         QStringLiteral("Schreibfehler: disk full")},
        {ModelDownloadError::unzipFailed(QStringLiteral("bad")),
         QStringLiteral("Entpacken fehlgeschlagen: bad"), QStringLiteral("Entpacken fehlgeschlagen: bad")},
        {ModelDownloadError::offline(), QStringLiteral("Keine Internetverbindung."),
         QStringLiteral("Keine Internetverbindung.")},
        {ModelDownloadError::cancelled(), QStringLiteral("Abgebrochen."), QStringLiteral("Abgebrochen.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(STTModelDownloadController::humanMessage(c.error), c.speech);
        EXPECT_EQ(LLMModelDownloadController::humanMessage(DownloadFailure::download(c.error)), c.layerThree);
    }
    EXPECT_EQ(
        LLMModelDownloadController::humanMessage(DownloadFailure::file(QStringLiteral("Permission denied"))),
        QStringLiteral("Permission denied"));
}

using test::FakeCoordinator;

class SpeechController : public ::testing::Test {
protected:
    void SetUp() override { test::ensureCoreApp(); }
    std::vector<std::vector<ModelDownloadState>> scripts;
    bool hold = false;
    int made = 0;
    std::vector<LocalSTTEngine> swaps;
    std::unique_ptr<STTModelDownloadController> controller = std::make_unique<STTModelDownloadController>(
        [this](LocalSTTEngine) {
            auto script = scripts.empty() ? std::vector<ModelDownloadState>{}
                                          : scripts[std::min<std::size_t>(made, scripts.size() - 1)];
            ++made;
            return std::make_shared<FakeCoordinator>(script, hold);
        },
        [this](LocalSTTEngine engine) { swaps.push_back(engine); });
    bool settles(LocalSTTEngine engine) {
        return test::spinUntil([&] { return !controller->activeEngines().contains(engine); }, 5s);
    }
};

TEST_F(SpeechController, MapsTheCoordinatorStatesAndSwapsOncePerDownload) {
    const auto e = LocalSTTEngine::whisperLargeV3;
    EXPECT_EQ(controller->state(e), STTModelDownloadState{});
    ModelDownloadProgress noTotal{QStringLiteral("ggml-large-v3.bin"), 10, 0, 5.0, std::nullopt};
    scripts = {{ModelDownloadState::downloading(noTotal), ModelDownloadState::verifying(QStringLiteral("x")),
                ModelDownloadState::completed(), ModelDownloadState::completed()}};
    std::vector<STTModelDownloadState> seen;
    QObject::connect(controller.get(), &STTModelDownloadController::changed,
                     [&] { seen.push_back(controller->state(e)); });
    controller->startDownload(e);
    controller->startDownload(e);
    EXPECT_EQ(controller->activeEngines(), std::set<LocalSTTEngine>{e});
    ASSERT_TRUE(settles(e));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(swaps, std::vector<LocalSTTEngine>{e});
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].kind, SKind::downloading);
    EXPECT_EQ(seen[1].kind, SKind::downloading);
    EXPECT_EQ(seen[1].fractionCompleted, 0.0);
    EXPECT_EQ(seen[1].bytesDownloaded, 10);
    EXPECT_EQ(seen[2].kind, SKind::verifying);
    EXPECT_EQ(seen[3].kind, SKind::completed);

    controller->startDownload(e); // a new download swaps again
    ASSERT_TRUE(settles(e));
    EXPECT_EQ(made, 2);
    EXPECT_EQ(swaps.size(), 2u);
}

TEST_F(SpeechController, FailuresPausesAndIdleReports) {
    const auto e = LocalSTTEngine::parakeetTdtV3;
    scripts = {{ModelDownloadState::failed(ModelDownloadError::networkTimeout(60))}};
    controller->startDownload(e);
    ASSERT_TRUE(settles(e));
    EXPECT_EQ(controller->state(e).kind, SKind::failed);
    EXPECT_EQ(controller->state(e).message, QStringLiteral("Verbindung hat zu lange gebraucht (60 s)."));

    scripts = {{ModelDownloadState::paused(100, QStringLiteral("f"))}};
    controller->startDownload(e);
    ASSERT_TRUE(settles(e));
    EXPECT_EQ(controller->state(e), STTModelDownloadState{});

    // idle keeps the engine active: a start does nothing until the end.
    scripts = {{ModelDownloadState::idle()}};
    hold = true;
    controller->startDownload(e);
    ASSERT_TRUE(test::spinUntil([&] { return controller->state(e).kind == SKind::idle; }, 5s));
    controller->startDownload(e);
    EXPECT_EQ(made, 3);
    EXPECT_TRUE(controller->activeEngines().contains(e));
    controller->cancelDownload(e);
    ASSERT_TRUE(settles(e));
    EXPECT_EQ(controller->state(e).message, QStringLiteral("Abgebrochen."));
    EXPECT_TRUE(swaps.empty());
}

TEST(SpeechControllerFactory, MakesANewDownloaderPerCallForTheEngine) {
    const auto factory =
        STTModelDownloadController::applicationFactory(QStringLiteral("/nonexistent/models"), nullptr);
    const auto first = factory(LocalSTTEngine::parakeetTdtV3);
    EXPECT_EQ(first->engineDisplayName(), QStringLiteral("Parakeet TDT v3"));
    EXPECT_NE(factory(LocalSTTEngine::parakeetTdtV3), first);
    EXPECT_EQ(factory(LocalSTTEngine::whisperLargeV3)->engineDisplayName(),
              QStringLiteral("Whisper Large v3"));
}

// ---------- Layer 3 ----------

class LayerThreeController : public ::testing::Test {
protected:
    TestModelHub hub;
    test::TempDir root;
    const QByteArray content = QByteArrayLiteral("GGUF") + TestModelHub::generatedBytes(5000, 21);
    void SetUp() override { test::ensureCoreApp(); }
    LayerThreeModelDownloader::Config config() {
        return test::layerThreeOnHub(hub, CatalogueModel::qwen3_4b, root.file(QStringLiteral("models")),
                                     content);
    }
};

TEST_F(LayerThreeController, DownloadsInstallsAndDeletes) {
    auto c = config();
    hub.addFile(c.urls.primary.path(), content);
    LLMModelDownloadController controller(c);
    EXPECT_EQ(controller.state().kind, LKind::notInstalled);
    EXPECT_FALSE(controller.resumableBytes());
    controller.startDownload();
    controller.startDownload();
    EXPECT_EQ(controller.state().kind, LKind::downloading);
    EXPECT_FALSE(controller.resumableBytes());
    ASSERT_TRUE(test::spinUntil([&] { return controller.state().kind == LKind::installed; }, 10s));
    EXPECT_EQ(controller.state().sizeBytes, content.size());
    EXPECT_EQ(hub.requests().size(), 1u);
    EXPECT_TRUE(controller.isInstalled());

    // A new controller sees the file.
    LLMModelDownloadController later(c);
    EXPECT_EQ(later.state().kind, LKind::installed);

    QFile(controller.modelFileURL() + QStringLiteral(".tmp")).open(QIODevice::WriteOnly);
    controller.deleteModel();
    EXPECT_EQ(controller.state().kind, LKind::notInstalled);
    EXPECT_FALSE(QFileInfo::exists(controller.modelFileURL()));
    EXPECT_FALSE(QFileInfo::exists(controller.modelFileURL() + QStringLiteral(".tmp")));
}

TEST_F(LayerThreeController, CancelSettlesOnNotInstalledWithTheResumableBytes) {
    auto c = config();
    hub.addFile(c.urls.primary.path(), content);
    hub.addFault(c.urls.primary.path(), Fault::stallAfter(1200));
    LLMModelDownloadController controller(c);
    controller.startDownload();
    const QString partial = controller.modelFileURL() + QStringLiteral(".tmp");
    ASSERT_TRUE(test::spinUntil([&] { return QFileInfo(partial).size() == 1200; }, 10s));
    controller.cancelDownload();
    EXPECT_EQ(controller.state().kind, LKind::notInstalled);
    // The cancelled run's late failure and progress change nothing.
    test::spinUntil([] { return false; }, 500ms);
    EXPECT_EQ(controller.state().kind, LKind::notInstalled);
    EXPECT_EQ(controller.resumableBytes(), 1200);

    // The next download continues the partial file.
    controller.startDownload();
    ASSERT_TRUE(test::spinUntil([&] { return controller.state().kind == LKind::installed; }, 10s));
    EXPECT_EQ(hub.requests().back().header("range"), QByteArray("bytes=1200-"));
}

TEST_F(LayerThreeController, A404EverywhereFailsWithTheServerText) {
    LLMModelDownloadController controller(config());
    controller.startDownload();
    ASSERT_TRUE(test::spinUntil([&] { return controller.state().kind == LKind::failed; }, 10s));
    EXPECT_EQ(controller.state().message, QStringLiteral("Server-Fehler (HTTP 404)."));
}

} // namespace
} // namespace wf
