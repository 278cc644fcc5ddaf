// The sheet over the real Parakeet downloader, fetching from the test hub.
#include "UI/Models/ModelDownloadSheet.h"

#include "Models/DownloadTestSupport.h"
#include "Models/ModelCatalogue.h"
#include "Models/ModelInventoryStore.h"
#include "Models/ParakeetModelDownloader.h"
#include "UI/Models/SheetTestSupport.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"
#include "support/TestModelHub.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace std::chrono_literals;

// Runs the full path once: the hub serves one generated file, the downloader checks it, the sheet
// swaps the engine and then closes by its timer.
TEST(ModelDownloadSheetOnTheHub, AParakeetDownloadCompletesSwapsOnceAndCloses) {
    test::TestModelHub hub;
    test::TempDir root;
    ModelInventoryStore inventory(root.file(QStringLiteral("settings/models-inventory.json")));
    const QByteArray content = test::TestModelHub::generatedBytes(40'000, 11);
    const QString file = ExpectedModelHashes::parakeetModelFileName;
    hub.addFile(
        ModelEndpoints::ParakeetTdtV3::file(file, ExpectedModelHashes::parakeetRevision, hub.host()).path(),
        content);
    const QString fileDigest = test::sha256Hex(content);
    // The bundle digest is taken over a text with the file name and its hex digest, each ended by
    // a newline. With this single file that is two lines; the result goes in as
    // expectedBundleHash, so both digests fit the generated bytes.
    const QString bundleDigest =
        test::sha256Hex((file + QLatin1Char('\n') + fileDigest + QLatin1Char('\n')).toUtf8());
    const QString bundle =
        QDir(root.file(QStringLiteral("models"))).filePath(QStringLiteral("parakeet-tdt-0.6b-v3"));

    auto factory = [&](LocalSTTEngine) -> std::shared_ptr<ModelDownloadCoordinator> {
        LiveParakeetModelLoader::Config loader;
        // Lists just the generated file with its true size of 40,000 bytes and its digest, so the
        // loader expects exactly what the hub serves.
        loader.files = {{file, content.size(), fileDigest}};
        loader.revision = ExpectedModelHashes::parakeetRevision;
        loader.host = hub.host();
        loader.options.backoff = {10ms, 10ms, 10ms};
        loader.options.idleTimeout = 5s;
        loader.options.caFile = hub.caFile();
        ParakeetModelDownloader::Config config;
        config.cacheDir = bundle;
        config.loader = std::make_shared<LiveParakeetModelLoader>(loader);
        // A raw pointer: the inventory is declared before the sheet and so outlives the
        // coordinators the sheet holds.
        config.inventory = &inventory;
        config.expectedBundleHash = bundleDigest;
        config.bundleEntries = ExpectedModelHashes::parakeetTopLevelEntries();
        return std::make_shared<ParakeetModelDownloader>(config);
    };
    std::vector<LocalSTTEngine> swaps;
    int dismissals = 0;
    ModelDownloadSheet sheet(
        LocalSTTEngine::parakeetTdtV3, true, factory, [&](LocalSTTEngine engine) { swaps.push_back(engine); },
        [&] { ++dismissals; });
    sheet.show();

    // Ends on a failure as well as on completion, so that the next check can print the error
    // instead of the wait running out.
    ASSERT_TRUE(test::spinUntil([&] {
        return sheet.viewModel().presentation().kind != DownloadSheetPresentation::Kind::idle &&
               sheet.viewModel().presentation().kind != DownloadSheetPresentation::Kind::downloading &&
               sheet.viewModel().presentation().kind != DownloadSheetPresentation::Kind::verifying;
    }));
    ASSERT_EQ(sheet.viewModel().presentation().kind, DownloadSheetPresentation::Kind::completed)
        << sheet.viewModel().presentation().error.description().toStdString();
    EXPECT_EQ(swaps, std::vector<LocalSTTEngine>{LocalSTTEngine::parakeetTdtV3});
    // Progress is listed under the bundle's name, not under the name of the file being fetched.
    EXPECT_EQ(sheet.viewModel().fileOrder(), QStringList{QStringLiteral("parakeet-tdt-0.6b-v3")});
    EXPECT_TRUE(inventory.inventory().parakeetTdtV3.verified);
    test::saveGrab(sheet, QStringLiteral("sheet-hub-completed"));

    ASSERT_TRUE(sheet.closeTimer()->isActive());
    // Changing the interval of a running QTimer restarts it, so with 0 it fires on the next pass
    // of the event loop and the test skips the real delay.
    sheet.closeTimer()->setInterval(0);
    ASSERT_TRUE(test::spinUntil([&] { return sheet.isDismissed(); }));
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(dismissals, 1);
    // Checked again after closing: the dismissal must not swap a second time.
    EXPECT_EQ(swaps.size(), 1u);
}

// No network: a name that does not resolve and a host that refuses the
// connection both show the offline card at once, with the way out to another
// engine, instead of "Verbindung wird aufgebaut …" through every retry.
TEST(ModelDownloadSheetOnTheHub, AnUnreachableHubShowsOfflineAtOnce) {
    QString closedHost; // a port on which nothing listens
    {
        // The hub dies at the end of this block and gives up its port, while the host string
        // outside keeps the address.
        test::TestModelHub gone;
        closedHost = gone.host();
    }
    // The first round meets a refused connection, the second a failed lookup, because .invalid is
    // a reserved top-level domain that does not resolve.
    for (const QString& host : {closedHost, QStringLiteral("wortfunk-hub.invalid")}) {
        SCOPED_TRACE(host.toStdString());
        test::TempDir root;
        auto factory = [&](LocalSTTEngine) -> std::shared_ptr<ModelDownloadCoordinator> {
            LiveParakeetModelLoader::Config loader = LiveParakeetModelLoader::applicationConfig();
            loader.host = host;
            loader.options.backoff = {std::chrono::hours(1)}; // a retry would keep the sheet waiting
            // Gives no value, so the free space of the machine running the test plays no part in
            // the result.
            loader.options.freeSpace = [](const QString&) { return std::optional<std::int64_t>(); };
            ParakeetModelDownloader::Config config;
            config.cacheDir = QDir(root.file(QStringLiteral("models"))).filePath(QStringLiteral("parakeet"));
            config.loader = std::make_shared<LiveParakeetModelLoader>(loader);
            config.expectedBundleHash = QString(64, QLatin1Char('0'));
            return std::make_shared<ParakeetModelDownloader>(config);
        };
        int picks = 0;
        ModelDownloadSheet sheet(
            LocalSTTEngine::parakeetTdtV3, true, factory, [](LocalSTTEngine) {}, [] {}, [&] { ++picks; });
        sheet.show();

        ASSERT_TRUE(test::spinUntil([&] {
            return sheet.viewModel().presentation().kind == DownloadSheetPresentation::Kind::failed;
        }));
        EXPECT_EQ(sheet.viewModel().presentation().error, ModelDownloadError::offline())
            << sheet.viewModel().presentation().error.description().toStdString();
        QStringList titles;
        for (const QPushButton* button : sheet.footerButtons()) {
            titles << button->text();
        }
        // The order counts too: the click below takes the first button and relies on it being the
        // one for another engine.
        EXPECT_EQ(titles, (QStringList{QStringLiteral("Andere Engine wählen"),
                                       QStringLiteral("Erneut versuchen"), QStringLiteral("Schließen")}));
        // click() runs the handlers before it returns, so the callback count and the dismissal can
        // be checked without spinning the event loop.
        sheet.footerButtons().front()->click();
        EXPECT_EQ(picks, 1);
        EXPECT_TRUE(sheet.isDismissed());
    }
}

} // namespace
} // namespace wf

// The sheet is a widget, so the QApplication has to exist before the tests run and stay alive
// until they have ended.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
