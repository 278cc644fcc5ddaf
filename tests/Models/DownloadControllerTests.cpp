/*
 * Follows download outcomes from a coordinator or downloader to the state and German text a
 * controller shows. The text tests call the static formatters directly; the speech tests feed a
 * controller scripted states from a fake coordinator or run the Whisper downloader against a local
 * test hub, and the language model tests use such a hub too. A started download reports later, so
 * the tests spin until the engine leaves activeEngines() or the expected state appears, and only
 * then compare. The application object has to exist before a start, because state changes arrive
 * as queued deliveries.
 */
#include "Models/DownloadPrinters.h"
#include "Models/DownloadTestSupport.h"
#include "Models/FakeDownloadCoordinator.h"
#include "Models/LLMModelDownloadController.h"
#include "Models/STTModelDownloadController.h"
#include "Models/WhisperModelDownloader.h"
#include "support/EventLog.h"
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

// The two controllers word an error alike except for a timeout, where the speech text adds the
// seconds. Hashes, file names and the reset message of a lost connection stay out of the text,
// while the reasons of I/O and unzip errors are passed through.
TEST(DownloadControllerTexts, EveryErrorHasItsGermanText) {
    struct Case {
        ModelDownloadError error;
        QString speech;
        QString layerThree;
    };
    // The disk rows trace unit and rounding: 16106127360 bytes is exactly 15 GiB and 3435973837
    // just over 3.2 GiB, while 3095033483 is about 2.88 GiB and rounds up to 2,9. Without figures
    // diskFull() gets a text that names none.
    const Case cases[] = {
        {ModelDownloadError::hashMismatch(QString(64, '0'), QString(64, '1'), QStringLiteral("f")),
         QStringLiteral("Prüfsumme stimmt nicht — Datei beschädigt."),
         QStringLiteral("Prüfsumme stimmt nicht — Datei beschädigt.")},
        {ModelDownloadError::networkTimeout(60), QStringLiteral("Verbindung hat zu lange gebraucht (60 s)."),
         QStringLiteral("Verbindung hat zu lange gebraucht.")},
        {ModelDownloadError::httpError(404, QStringLiteral("f")), QStringLiteral("Server-Fehler (HTTP 404)."),
         QStringLiteral("Server-Fehler (HTTP 404).")},
        {ModelDownloadError::ioError(QStringLiteral("Permission denied")),
         QStringLiteral("Schreibfehler: Permission denied"),
         QStringLiteral("Schreibfehler: Permission denied")},
        {ModelDownloadError::unzipFailed(QStringLiteral("bad")),
         QStringLiteral("Entpacken fehlgeschlagen: bad"), QStringLiteral("Entpacken fehlgeschlagen: bad")},
        {ModelDownloadError::offline(),
         QStringLiteral("Keine Internetverbindung oder Server nicht erreichbar."),
         QStringLiteral("Keine Internetverbindung oder Server nicht erreichbar.")},
        {ModelDownloadError::cancelled(), QStringLiteral("Abgebrochen."), QStringLiteral("Abgebrochen.")},
        {ModelDownloadError::connectionLost(QStringLiteral("Connection reset by peer")),
         QStringLiteral("Verbindung zum Server unterbrochen."),
         QStringLiteral("Verbindung zum Server unterbrochen.")},
        {ModelDownloadError::diskFull(), QStringLiteral("Nicht genug freier Speicherplatz."),
         QStringLiteral("Nicht genug freier Speicherplatz.")},
        {ModelDownloadError::diskFull(16106127360, 3435973837),
         QStringLiteral("Mindestens 15,0 GB freier Festplattenspeicher nötig (verfügbar: 3,2 GB)."),
         QStringLiteral("Mindestens 15,0 GB freier Festplattenspeicher nötig (verfügbar: 3,2 GB).")},
        {ModelDownloadError::diskFull(3095033483, 0),
         QStringLiteral("Mindestens 2,9 GB freier Festplattenspeicher nötig (verfügbar: 0,0 MB)."),
         QStringLiteral("Mindestens 2,9 GB freier Festplattenspeicher nötig (verfügbar: 0,0 MB).")},
        {ModelDownloadError::diskFull(885098, 524288),
         QStringLiteral("Mindestens 0,9 MB freier Festplattenspeicher nötig (verfügbar: 0,5 MB)."),
         QStringLiteral("Mindestens 0,9 MB freier Festplattenspeicher nötig (verfügbar: 0,5 MB).")},
        {ModelDownloadError::tooLarge(QStringLiteral("f"), 10),
         QStringLiteral("Datei größer als erwartet — Download gestoppt."),
         QStringLiteral("Datei größer als erwartet — Download gestoppt.")},
        {ModelDownloadError::insecureRedirect(302, QStringLiteral("f")),
         QStringLiteral("Unsichere Weiterleitung (ohne HTTPS) abgelehnt."),
         QStringLiteral("Unsichere Weiterleitung (ohne HTTPS) abgelehnt.")},
        {ModelDownloadError::tooManyRedirects(302, QStringLiteral("f")),
         QStringLiteral("Zu viele Weiterleitungen."), QStringLiteral("Zu viele Weiterleitungen.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.description().toStdString());
        EXPECT_EQ(STTModelDownloadController::humanMessage(c.error), c.speech);
        EXPECT_EQ(LLMModelDownloadController::humanMessage(DownloadFailure::download(c.error)), c.layerThree);
    }
    // Local file trouble outside the vocabulary reads like the downloads' own.
    EXPECT_EQ(
        LLMModelDownloadController::humanMessage(DownloadFailure::file(QStringLiteral("Permission denied"))),
        QStringLiteral("Schreibfehler: Permission denied"));
}

// Small needs are never shown as a gigabyte, and neither figure claims more
// room than there is: needs round up, free space rounds down.
TEST(DownloadControllerTexts, DiskSpaceFiguresUseMBBelowAGigabyteAndADecimalComma) {
    constexpr std::int64_t MiB = 1048576;
    constexpr std::int64_t GiB = 1073741824;
    struct Case {
        std::int64_t bytes;
        QString need;
        QString free;
    };
    // Each row gives one byte count as a need and as free space. 885098 bytes is about 0.844 MiB,
    // so 0,9 as a need and 0,8 as free. The unit is picked from the bytes before rounding: GiB - 1
    // stays in MB and rounds up to 1024,0 instead of becoming 1,0 GB. Zero and negative counts
    // both give 0,0 MB.
    const Case cases[] = {
        {0, QStringLiteral("0,0 MB"), QStringLiteral("0,0 MB")},
        {-1, QStringLiteral("0,0 MB"), QStringLiteral("0,0 MB")},
        {1, QStringLiteral("0,1 MB"), QStringLiteral("0,0 MB")},
        {885098, QStringLiteral("0,9 MB"), QStringLiteral("0,8 MB")},
        {MiB, QStringLiteral("1,0 MB"), QStringLiteral("1,0 MB")},
        {500 * MiB + MiB / 2, QStringLiteral("500,5 MB"), QStringLiteral("500,5 MB")},
        {GiB - 1, QStringLiteral("1024,0 MB"), QStringLiteral("1023,9 MB")},
        {GiB, QStringLiteral("1,0 GB"), QStringLiteral("1,0 GB")},
        {15 * GiB - 1, QStringLiteral("15,0 GB"), QStringLiteral("14,9 GB")},
        {GiB * 5 / 2, QStringLiteral("2,5 GB"), QStringLiteral("2,5 GB")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(STTModelDownloadController::diskSpaceFigure(c.bytes, true), c.need);
        EXPECT_EQ(STTModelDownloadController::diskSpaceFigure(c.bytes, false), c.free);
    }
    // The log names both figures, or says that one is not known.
    EXPECT_EQ(ModelDownloadError::diskFull(885098, 524288).description(),
              QStringLiteral("diskFull(needs 885098 B, 524288 B free)"));
    EXPECT_EQ(ModelDownloadError::diskFull().description(),
              QStringLiteral("diskFull(needs unknown, unknown free)"));
}

using test::FakeCoordinator;

// Gives each test a controller whose factory builds fake coordinators from scripts and whose
// second callback records swaps. Set scripts and hold before a start, since the factory reads them
// at that moment.
class SpeechController : public ::testing::Test {
protected:
    void SetUp() override { test::ensureCoreApp(); }
    std::vector<std::vector<ModelDownloadState>> scripts;
    bool hold = false;
    int made = 0;
    std::vector<LocalSTTEngine> swaps;
    // Declared last because both callbacks reach into the members above: members are destroyed in
    // reverse order, so the controller goes first, while scripts and swaps still exist.
    std::unique_ptr<STTModelDownloadController> controller = std::make_unique<STTModelDownloadController>(
        [this](LocalSTTEngine) {
            // The index is taken before made is raised, so the first download plays script 0, and
            // downloads beyond the list repeat its last script: with one script, made = 2 gives
            // min(2, 0) = 0. With no scripts the coordinator yields nothing of its own.
            auto script = scripts.empty() ? std::vector<ModelDownloadState>{}
                                          : scripts[std::min<std::size_t>(made, scripts.size() - 1)];
            ++made;
            return std::make_shared<FakeCoordinator>(script, hold);
        },
        [this](LocalSTTEngine engine) { swaps.push_back(engine); });
    // Waits up to five seconds for the engine to leave the active set, which marks the end of a
    // run whether it completed, failed, paused or was cancelled. False means the wait timed out.
    bool settles(LocalSTTEngine engine) {
        return test::spinUntil([&] { return !controller->activeEngines().contains(engine); }, 5s);
    }
};

TEST_F(SpeechController, MapsTheCoordinatorStatesAndSwapsOncePerDownload) {
    const auto e = LocalSTTEngine::whisperLargeV3;
    // An engine that was never started reports the default state, and asking creates no
    // coordinator: made is still 1 after the first download.
    EXPECT_EQ(controller->state(e), STTModelDownloadState{});
    // The total is 0 here, so the fraction has to come out as 0.0 without a division by it, while
    // the 10 bytes still show.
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
    // startDownload() sets this first downloading state itself, before the coordinator reports;
    // the script's own states begin at seen[1]. The repeated completed at its end adds neither a
    // change nor a swap.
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

    // A pause ends the run and shows as the default state; the 100 bytes in the report are not
    // passed on.
    scripts = {{ModelDownloadState::paused(100, QStringLiteral("f"))}};
    controller->startDownload(e);
    ASSERT_TRUE(settles(e));
    EXPECT_EQ(controller->state(e), STTModelDownloadState{});

    // idle keeps the engine active: a start does nothing until the end.
    scripts = {{ModelDownloadState::idle()}};
    // A held coordinator stays inside start() after its script, so the run is still open when the
    // second start is tried.
    hold = true;
    controller->startDownload(e);
    // A start shows downloading first, so seeing idle proves that the script's report has arrived.
    ASSERT_TRUE(test::spinUntil([&] { return controller->state(e).kind == SKind::idle; }, 5s));
    controller->startDownload(e);
    // Three starts made a coordinator so far: the failed run, the paused one and this one. The
    // ignored start made none.
    EXPECT_EQ(made, 3);
    EXPECT_TRUE(controller->activeEngines().contains(e));
    controller->cancelDownload(e);
    ASSERT_TRUE(settles(e));
    // A cancel is no failure: the engine is idle again.
    EXPECT_EQ(controller->state(e), STTModelDownloadState{});
    EXPECT_TRUE(swaps.empty());
}

TEST(SpeechControllerFactory, MakesANewDownloaderPerCallForTheEngine) {
    const auto factory =
        STTModelDownloadController::applicationFactory(QStringLiteral("/nonexistent/models"), nullptr);
    // Holding the first downloader keeps its address in use, so the second call can only compare
    // equal if the factory hands out the same object. No download is started, so the models folder
    // need not exist.
    const auto first = factory(LocalSTTEngine::parakeetTdtV3);
    EXPECT_EQ(first->engineDisplayName(), QStringLiteral("Parakeet TDT v3"));
    EXPECT_NE(factory(LocalSTTEngine::parakeetTdtV3), first);
    EXPECT_EQ(factory(LocalSTTEngine::whisperLargeV3)->engineDisplayName(),
              QStringLiteral("Whisper Large v3"));
}

// Real failures on the test hub, through the Whisper downloader, as the
// settings page shows them.
TEST(SpeechControllerOnTheHub, EachFailureShowsItsOwnTextAndWritesOneLogLine) {
    test::ensureCoreApp();
    TestModelHub hub;
    test::TempDir root;
    const QByteArray content = TestModelHub::generatedBytes(4000, 7);
    const QString folder = root.file(QStringLiteral("models/whisper-large-v3"));
    const QString partial = QDir(folder).filePath(QStringLiteral("ggml-large-v3.bin.tmp"));
    const QByteArray authority = hub.host().toLatin1();
    QUrl closed; // a port on which nothing listens
    {
        // Its URL is read while it still listens; the end of the block destroys it, so the later
        // download finds no server at that port.
        TestModelHub gone;
        closed = gone.url(QStringLiteral("/ggml-large-v3.bin"));
    }

    // An empty path selects the closed port instead of the hub. Two rows without a fault get their
    // special setup from the path itself: /full.bin and /other.bin.
    struct Case {
        const char* name;
        QString path; // on the hub, with its own faults
        std::optional<Fault> fault;
        QString text;
    };
    // The content is pinned at 4000 bytes. As a need that rounds up to 0,1 MB in the no space row,
    // and both figures of the raw answer, 1 GiB and 8000, exceed it in the too large row. Faults
    // marked kAlways also hit retries and further redirects; otherwise a later request would be
    // served and the row would not fail.
    const Case cases[] = {
        {"connection lost", QStringLiteral("/lost.bin"), Fault::cutAfter(600, Fault::kAlways),
         QStringLiteral("Verbindung zum Server unterbrochen.")},
        // The free figure is whatever the device's volume reports.
        {"no space", QStringLiteral("/full.bin"), std::nullopt,
         QStringLiteral("Mindestens 0,1 MB freier Festplattenspeicher nötig (verfügbar: ")},
        {"too large", QStringLiteral("/large.bin"), Fault::raw(200, {}, 1LL << 30, 8000),
         QStringLiteral("Datei größer als erwartet — Download gestoppt.")},
        {"insecure redirect", QStringLiteral("/plain.bin"),
         Fault::redirect(302, "http://" + authority + "/plain.bin"),
         QStringLiteral("Unsichere Weiterleitung (ohne HTTPS) abgelehnt.")},
        {"too many redirects", QStringLiteral("/loop.bin"), Fault::redirect(302, "/loop.bin", Fault::kAlways),
         QStringLiteral("Zu viele Weiterleitungen.")},
        {"server error", QStringLiteral("/busy.bin"), Fault::answer(503, Fault::kAlways),
         QStringLiteral("Server-Fehler (HTTP 503).")},
        {"stalled", QStringLiteral("/silent.bin"), Fault::silent(),
         QStringLiteral("Verbindung hat zu lange gebraucht (1 s).")},
        {"checksum", QStringLiteral("/other.bin"), std::nullopt,
         QStringLiteral("Prüfsumme stimmt nicht — Datei beschädigt.")},
        {"offline",
         {},
         std::nullopt,
         QStringLiteral("Keine Internetverbindung oder Server nicht erreichbar.")},
    };
    QStringList texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A partial file left by the row before could be resumed and would mix two scenarios.
        QDir(folder).removeRecursively();
        WhisperModelDownloader::Config config;
        config.cacheDir = folder;
        config.binURL = c.path.isEmpty() ? closed : hub.url(c.path);
        config.hashes = {test::sha256Hex(content), content.size()};
        // Short waits keep the retries fast; the idle timeout below also supplies the 1 s in the
        // stalled text.
        config.options.backoff = {10ms, 10ms, 10ms};
        config.options.idleTimeout = 1s;
        config.options.caFile = hub.caFile();
        if (!c.path.isEmpty()) {
            // Same length but another seed: the size matches the pinned one, so only the hash can
            // tell the files apart.
            hub.addFile(c.path, c.path == QStringLiteral("/other.bin") ? TestModelHub::generatedBytes(4000, 8)
                                                                       : content);
        }
        if (c.fault) {
            hub.addFault(c.path, *c.fault);
        }
        if (c.path == QStringLiteral("/full.bin")) {
            // The downloader writes to the .tmp path, so the link has to be there before the
            // start; it imitates a full disk without filling one.
            QDir().mkpath(folder);
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), partial)); // every write: ENOSPC
        }
        // The lambda refers to config, which is declared earlier in the loop body and so outlives
        // the controller.
        STTModelDownloadController controller(
            [&config](LocalSTTEngine) { return std::make_shared<WhisperModelDownloader>(config); }, {});
        test::EventLog log;

        controller.startDownload(LocalSTTEngine::whisperLargeV3);
        ASSERT_TRUE(test::spinUntil(
            [&] { return !controller.activeEngines().contains(LocalSTTEngine::whisperLargeV3); }));

        const STTModelDownloadState shown = controller.state(LocalSTTEngine::whisperLargeV3);
        EXPECT_EQ(shown.kind, SKind::failed);
        if (c.path == QStringLiteral("/full.bin")) {
            EXPECT_TRUE(shown.message.startsWith(c.text)) << shown.message.toStdString();
        } else {
            EXPECT_EQ(shown.message, c.text);
        }
        texts << shown.message;
        const auto failures = log.withEvent(QStringLiteral("model.download.fail"));
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].value(QStringLiteral("level")).toString(), QStringLiteral("error"));
        EXPECT_EQ(
            failures[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("model")).toString(),
            QStringLiteral("Whisper Large v3"));
        // Nothing is left but a partial file worth resuming, and no empty
        // folder the run made.
        EXPECT_FALSE(QFileInfo(partial).isSymLink());
        EXPECT_TRUE(!QFileInfo::exists(partial) || QFileInfo(partial).size() > 0);
        // The test made this row's folder, not the run, so it may stay behind empty.
        if (c.path != QStringLiteral("/full.bin")) {
            EXPECT_TRUE(!QFileInfo::exists(folder) || !QDir(folder).isEmpty());
        }
    }
    // Two kinds of failure that shared a text would collapse into one entry here and bring the
    // count below the nine rows.
    texts.removeDuplicates();
    EXPECT_EQ(texts.size(), static_cast<qsizetype>(std::size(cases))) << "one text per kind of failure";
}

TEST(SpeechControllerOnTheHub, ACancelIsLoggedAndShownAsCancelledNotAsAFailure) {
    test::ensureCoreApp();
    TestModelHub hub;
    test::TempDir root;
    const QByteArray content = TestModelHub::generatedBytes(4000, 7);
    hub.addFile(QStringLiteral("/w.bin"), content);
    // The transfer stalls after 500 of 4000 bytes, so the download is still running when the
    // cancel comes.
    hub.addFault(QStringLiteral("/w.bin"), Fault::stallAfter(500));
    WhisperModelDownloader::Config config;
    config.cacheDir = root.file(QStringLiteral("models/whisper-large-v3"));
    config.binURL = hub.url(QStringLiteral("/w.bin"));
    config.hashes = {test::sha256Hex(content), content.size()};
    config.options.caFile = hub.caFile();
    STTModelDownloadController controller(
        [&config](LocalSTTEngine) { return std::make_shared<WhisperModelDownloader>(config); }, {});
    test::EventLog log;
    const QString partial = QDir(config.cacheDir).filePath(QStringLiteral("ggml-large-v3.bin.tmp"));

    controller.startDownload(LocalSTTEngine::whisperLargeV3);
    // Cancel only once the bytes are on disk; earlier, the partial file could be missing or
    // shorter and the final size check would not hold.
    ASSERT_TRUE(test::spinUntil([&] { return QFileInfo(partial).size() == 500; }));
    controller.cancelDownload(LocalSTTEngine::whisperLargeV3);
    ASSERT_TRUE(test::spinUntil(
        [&] { return !controller.activeEngines().contains(LocalSTTEngine::whisperLargeV3); }));

    EXPECT_EQ(controller.state(LocalSTTEngine::whisperLargeV3), STTModelDownloadState{});
    EXPECT_TRUE(log.withEvent(QStringLiteral("model.download.fail")).empty());
    const auto cancels = log.withEvent(QStringLiteral("model.download.cancel"));
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].value(QStringLiteral("level")).toString(), QStringLiteral("notice"));
    EXPECT_EQ(QFileInfo(partial).size(), 500) << "kept for the next download";
}

// ---------- Layer 3 ----------

class LayerThreeController : public ::testing::Test {
protected:
    // The hub and the folder outlive the controllers, which are local to the test bodies, so a
    // running download does not lose its server or its target.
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
    // Ignored while the first download runs, which is why the hub counts a single request in the
    // end.
    controller.startDownload();
    EXPECT_EQ(controller.state().kind, LKind::downloading);
    EXPECT_FALSE(controller.resumableBytes());
    ASSERT_TRUE(test::spinUntil([&] { return controller.state().kind == LKind::installed; }, 10s));
    EXPECT_EQ(controller.state().sizeBytes, content.size());
    EXPECT_EQ(hub.requests().size(), 1u);
    EXPECT_TRUE(controller.isInstalled());

    // A new controller sees the file.
    LLMModelDownloadController later(c);
    // This controller was never started, so its state can only come from the file on disk.
    EXPECT_EQ(later.state().kind, LKind::installed);

    // Creates an empty partial file beside the model, because deleteModel() has to remove both
    // paths.
    QFile(controller.modelFileURL() + QStringLiteral(".tmp")).open(QIODevice::WriteOnly);
    controller.deleteModel();
    EXPECT_EQ(controller.state().kind, LKind::notInstalled);
    EXPECT_FALSE(QFileInfo::exists(controller.modelFileURL()));
    EXPECT_FALSE(QFileInfo::exists(controller.modelFileURL() + QStringLiteral(".tmp")));
}

TEST_F(LayerThreeController, CancelSettlesOnNotInstalledWithTheResumableBytes) {
    auto c = config();
    hub.addFile(c.urls.primary.path(), content);
    // The first request stalls after 1200 of 5004 bytes; the download started after the cancel
    // gets the rest.
    hub.addFault(c.urls.primary.path(), Fault::stallAfter(1200));
    LLMModelDownloadController controller(c);
    controller.startDownload();
    const QString partial = controller.modelFileURL() + QStringLiteral(".tmp");
    ASSERT_TRUE(test::spinUntil([&] { return QFileInfo(partial).size() == 1200; }, 10s));
    controller.cancelDownload();
    // The state changes within cancelDownload(), without waiting for the background run to end, so
    // that run can still report afterwards.
    EXPECT_EQ(controller.state().kind, LKind::notInstalled);
    // The cancelled run's late failure and progress change nothing.
    test::spinUntil([] { return false; }, 500ms);
    EXPECT_EQ(controller.state().kind, LKind::notInstalled);
    EXPECT_EQ(controller.resumableBytes(), 1200);

    // The next download continues the partial file.
    controller.startDownload();
    ASSERT_TRUE(test::spinUntil([&] { return controller.state().kind == LKind::installed; }, 10s));
    // The 1200 bytes on disk are offsets 0 to 1199, so the request starts at offset 1200 and the
    // remaining 3804 bytes follow.
    EXPECT_EQ(hub.requests().back().header("range"), QByteArray("bytes=1200-"));
}

TEST_F(LayerThreeController, A404EverywhereFailsWithTheServerText) {
    // No file is added to the hub, so the primary and the fallback both answer 404, and the
    // failure shows only after the fallback was tried.
    LLMModelDownloadController controller(config());
    controller.startDownload();
    ASSERT_TRUE(test::spinUntil([&] { return controller.state().kind == LKind::failed; }, 10s));
    EXPECT_EQ(controller.state().message, QStringLiteral("Server-Fehler (HTTP 404)."));
}

} // namespace
} // namespace wf
