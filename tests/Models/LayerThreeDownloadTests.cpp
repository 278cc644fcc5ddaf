/*
 * Runs the language model downloader against a local test hub and checks what a fetch leaves on
 * disk, how many requests it takes and which failure it returns. The fixture builds a catalogue
 * configuration that points at the hub, pins small generated content and reports free space from a
 * field the test sets. Each fetch gets a fresh downloader, so only the files under root and the
 * hub's setup carry over between calls. The request counts reveal the order of decisions: an
 * installed file first, then free space, then the network.
 */
#include "Models/DownloadPrinters.h"
#include "Models/DownloadTestSupport.h"
#include "Models/LLMModelDownloadController.h"
#include "Models/LayerThreeModelDownloader.h"
#include "support/TempDir.h"
#include "support/TestModelHub.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace std::chrono_literals;
using test::TestModelHub;
using Fault = TestModelHub::Fault;

const QString kQwenFile = QStringLiteral("Qwen3-4B-Instruct-2507-Q4_K_M.gguf");

class LayerThreeDownload : public ::testing::Test {
protected:
    TestModelHub hub;
    test::TempDir root;
    const QByteArray content = QByteArrayLiteral("GGUF") + TestModelHub::generatedBytes(3000, 11);
    std::optional<std::int64_t> freeBytes; // absent: the volume reports nothing

    // The Qwen3-4B row of the catalogue on the test hub, with this content pinned.
    LayerThreeModelDownloader::Config qwen() {
        auto config = test::layerThreeOnHub(hub, CatalogueModel::qwen3_4b,
                                            root.file(QStringLiteral("models")), content);
        // Reads freeBytes when the downloader asks, not when the configuration is built, and
        // replaces the helper's function that reports no figure.
        config.freeSpace = [this](const QString&) { return freeBytes; };
        return config;
    }
    QString primaryPath() { return qwen().urls.primary.path(); }
    QString fallbackPath() { return qwen().urls.fallback->path(); }
    QString finalPath() {
        return QDir(root.file(QStringLiteral("models/qwen3-4b-instruct-2507"))).filePath(kQwenFile);
    }
    std::expected<QString, DownloadFailure> fetch(LayerThreeModelDownloader::Config config) {
        LayerThreeModelDownloader downloader(std::move(config));
        return downloader.fetch();
    }
    static DownloadFailure failure(const std::expected<QString, DownloadFailure>& result) {
        return result ? DownloadFailure::file(QStringLiteral("<ok>")) : result.error();
    }
};

TEST_F(LayerThreeDownload, AVerifiedFileIsKeptWithoutARequestEvenOnAFullVolume) {
    root.write(QStringLiteral("models/qwen3-4b-instruct-2507/") + kQwenFile, content);
    // Far below the 15 GiB a download needs, yet the fetch succeeds: a file that matches the
    // pinned hash is accepted without regard to free space.
    freeBytes = 1073741824; // 1 GB
    EXPECT_EQ(fetch(qwen()), finalPath());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(LayerThreeDownload, AWrongFileIsReplacedOnlyAfterTheNewOneVerifies) {
    const QByteArray old = "an older, different file";
    root.write(QStringLiteral("models/qwen3-4b-instruct-2507/") + kQwenFile, old);
    // As long as the pinned content, 3004 bytes, so the size cannot give it away and the hash
    // decides. The old file has to survive that failure.
    hub.addFile(primaryPath(), TestModelHub::generatedBytes(content.size(), 99));
    EXPECT_EQ(failure(fetch(qwen())).error->kind, ModelDownloadError::Kind::hashMismatch);
    EXPECT_EQ(test::TempDir::read(finalPath()), old);

    hub.addFile(primaryPath(), content);
    EXPECT_EQ(fetch(qwen()), finalPath());
    EXPECT_EQ(test::TempDir::read(finalPath()), content);
}

TEST_F(LayerThreeDownload, NetworkFailuresFallBackAndOthersDoNot) {
    struct Case {
        const char* name;
        std::vector<Fault> primaryFaults;
        std::vector<Fault> fallbackFaults;
        bool primaryServesWrongBytes;
        std::size_t primaryRequests;
        std::size_t fallbackRequests;
        std::optional<ModelDownloadError> expected; // absent: installed
    };
    // One try plus a retry for each of the three backoff waits makes four requests per address, so
    // four 503 answers use up the primary and four more the fallback: 4 and 4. A 404 is not
    // retried: 1 and 1. A wrong hash ends the fetch after the first file: 1 and 0.
    const Case cases[] = {
        {"404 falls back at once", {Fault::answer(404)}, {}, false, 1, 1, std::nullopt},
        {"four 503 fall back with four of its own",
         {Fault::answer(503, 4)},
         {Fault::answer(503, 4)},
         false,
         4,
         4,
         ModelDownloadError::httpError(503, kQwenFile)},
        {"a mismatch tries no fallback",
         {},
         {},
         true,
         1,
         0,
         ModelDownloadError::hashMismatch(QString(), QString(), kQwenFile)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A hub per case starts with no requests and no faults, so the counts belong to this case
        // alone.
        TestModelHub local;
        QDir(root.file(QStringLiteral("models"))).removeRecursively();
        auto config = test::layerThreeOnHub(local, CatalogueModel::qwen3_4b,
                                            root.file(QStringLiteral("models")), content);
        const QString primary = config.urls.primary.path();
        const QString fallback = config.urls.fallback->path();
        // The fallback's remote name differs from kQwenFile, so the later comparison with
        // finalPath() shows that the installed name does not come from the address that served the
        // file.
        EXPECT_TRUE(fallback.endsWith(QStringLiteral("/Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf")));
        local.addFile(primary,
                      c.primaryServesWrongBytes ? TestModelHub::generatedBytes(content.size(), 5) : content);
        local.addFile(fallback, content);
        for (const Fault& f : c.primaryFaults) {
            local.addFault(primary, f);
        }
        for (const Fault& f : c.fallbackFaults) {
            local.addFault(fallback, f);
        }
        const auto result = fetch(config);
        EXPECT_EQ(local.requests(primary).size(), c.primaryRequests);
        EXPECT_EQ(local.requests(fallback).size(), c.fallbackRequests);
        if (!c.expected) {
            ASSERT_TRUE(result) << failure(result);
            EXPECT_EQ(*result, finalPath()); // installed under the catalogue's name
            EXPECT_EQ(test::TempDir::read(finalPath()), content);
        } else {
            ASSERT_FALSE(result);
            ASSERT_TRUE(result.error().error);
            EXPECT_EQ(result.error().error->kind, c.expected->kind);
            EXPECT_EQ(result.error().error->status, c.expected->status);
            EXPECT_FALSE(QFileInfo::exists(finalPath()));
        }
    }
}

TEST_F(LayerThreeDownload, TooLittleFreeSpaceIsRefusedBeforeAnyRequest) {
    hub.addFile(primaryPath(), content);
    struct Case {
        std::int64_t free;
        QString message; // empty: passes
    };
    // 16106127360 bytes is exactly 15 GiB and passes; one byte less is refused and rounds down to
    // 14,9. The passing row has to come last: it creates the model folder, and the refused rows
    // check that no such folder exists.
    const Case cases[] = {
        {16106127359,
         QStringLiteral("Mindestens 15,0 GB freier Festplattenspeicher nötig (verfügbar: 14,9 GB).")},
        {3435973837,
         QStringLiteral("Mindestens 15,0 GB freier Festplattenspeicher nötig (verfügbar: 3,2 GB).")},
        {-5, QStringLiteral("Mindestens 15,0 GB freier Festplattenspeicher nötig (verfügbar: 0,0 MB).")},
        {16106127360, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        // An installed file would be accepted without a look at the free space.
        QFile::remove(finalPath());
        freeBytes = c.free;
        const auto result = fetch(qwen());
        if (c.message.isEmpty()) {
            EXPECT_TRUE(result) << failure(result);
        } else {
            ASSERT_FALSE(result);
            ASSERT_TRUE(result.error().error) << failure(result);
            EXPECT_EQ(result.error().error->kind, ModelDownloadError::Kind::diskFull);
            EXPECT_EQ(LLMModelDownloadController::humanMessage(result.error()), c.message);
            // The refused download leaves no folder behind.
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(finalPath()).absolutePath()));
        }
    }
    EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(LayerThreeDownload, AnUnpinnedFileIsAcceptedOnlyWithItsExactSizeAndTheGGUFMagic) {
    struct Case {
        const char* name;
        QByteArray served;
        bool accepted;
    };
    // 3004 bytes, the 4 of the magic plus 3000. The wrong size row serves 3005 with the magic
    // intact, and the GGUX row keeps 3004 but changes the last letter of the magic, so each breaks
    // one condition alone.
    const std::int64_t size = content.size();
    const Case cases[] = {
        {"right size with magic", content, true},
        {"wrong size", content + "x", false},
        {"right size, no magic", QByteArray("GGUX") + content.mid(4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestModelHub local;
        QDir(root.file(QStringLiteral("models"))).removeRecursively();
        const auto pinned = LayerThreeModelDownloader::applicationConfig(CatalogueModel::gemma4_26b,
                                                                         root.file(QStringLiteral("models")));
        // Checks the catalogue row itself: it carries no hash, which leaves the size and the magic
        // to judge a file by.
        ASSERT_TRUE(pinned.hash.sha256.isEmpty());
        EXPECT_EQ(pinned.hash.sizeBytes, 12526284096);
        EXPECT_FALSE(pinned.urls.fallback);
        auto config = test::layerThreeOnHub(local, CatalogueModel::gemma4_26b,
                                            root.file(QStringLiteral("models")), content);
        // layerThreeOnHub() pins the hash of the content; clearing it here brings back the
        // unpinned path, with a small size.
        config.hash = {QString(), size}; // unpinned; a small fixture under the real name
        local.addFile(config.urls.primary.path(), c.served);
        const auto result = fetch(config);
        const QString installed =
            QDir(config.cacheDir).filePath(QStringLiteral("gemma-4-26B-A4B-it-UD-Q3_K_M.gguf"));
        EXPECT_EQ(result.has_value(), c.accepted) << failure(result);
        EXPECT_EQ(QFileInfo::exists(installed), c.accepted);
        // A refused file leaves no partial file either, so a later fetch has no wrong bytes to
        // resume from.
        EXPECT_FALSE(QFileInfo::exists(installed + QStringLiteral(".tmp")));
        if (c.accepted) {
            // A second fetch keeps it without a request.
            const auto before = local.requests().size();
            EXPECT_TRUE(fetch(config));
            EXPECT_EQ(local.requests().size(), before);
        }
    }
}

} // namespace
} // namespace wf
