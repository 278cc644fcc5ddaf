/*
 * Runs the Whisper, Parakeet and voice-activity downloaders against a local hub that can stall or
 * cut a transfer, and tests the sweep of leftover staging folders. A base fixture supplies the
 * hub, a temporary root and an inventory; each derived fixture publishes one generated file and
 * builds a downloader pinned to its digest. To interrupt a run, a test starts it on a second
 * thread, waits until the partial file has reached the size at which the hub stops, acts, joins
 * the thread and then reads the states. Whisper keeps its partial file and can resume, while
 * Parakeet works in a staging folder and treats a pause as the end.
 */
#include "Models/DownloadPrinters.h"
#include "Models/DownloadTestSupport.h"
#include "Models/ModelCatalogue.h"
#include "Models/ModelInventoryStore.h"
#include "Models/ModelStagingFolders.h"
#include "Models/ParakeetModelDownloader.h"
#include "Models/VadModelDownloader.h"
#include "Models/WhisperModelDownloader.h"
#include "support/EventLog.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestModelHub.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace wf {
namespace {

using namespace std::chrono_literals;
using test::TestModelHub;
using Fault = TestModelHub::Fault;
using Kind = ModelDownloadState::Kind;

// A whole number of seconds, so the comparison with the entry read back from disk does not depend
// on how fractions of a second are stored.
const QDateTime kInstalledAt = QDateTime::fromSecsSinceEpoch(1'790'000'000, Qt::UTC);

// Reads a stream to its end; a stream left open (after a pause) is read
// until nothing more arrives for a moment.
std::vector<ModelDownloadState> drain(ModelDownloadStateStream& stream) {
    std::vector<ModelDownloadState> states;
    for (;;) {
        // Created anew for each state, so the quiet time starts over whenever one arrives: 30
        // steps of 10 ms, about 300 ms without news. It is declared before the timer, which is
        // therefore joined while the stop source still exists.
        std::stop_source quiet;
        std::jthread timer([&quiet](std::stop_token stop) {
            for (int i = 0; i < 30 && !stop.stop_requested(); ++i) {
                std::this_thread::sleep_for(10ms);
            }
            quiet.request_stop();
        });
        auto next = stream.next(quiet.get_token());
        // Lets the timer leave at its next 10 ms step. Without this, its destructor would wait out
        // the full 300 ms after each state.
        timer.request_stop();
        // Either the stream has ended or nothing came in time. The result does not tell which, so
        // a test that cares asks isFinished().
        if (!next) {
            return states;
        }
        states.push_back(*next);
    }
}

// Folds consecutive downloading states into one, since their number depends on how the bytes
// arrive. Other kinds are kept even when repeated: downloading, downloading, verifying, verifying
// gives downloading, verifying, verifying, so a state reported twice still shows.
std::vector<Kind> kinds(const std::vector<ModelDownloadState>& states) {
    std::vector<Kind> result;
    for (const auto& state : states) {
        if (result.empty() || result.back() != state.kind || state.kind != Kind::downloading) {
            result.push_back(state.kind);
        }
    }
    return result;
}

// Polls every 10 ms for up to about 10 seconds and returns false on a timeout. Callers assert the
// result, because going on without the awaited state would make the later checks meaningless.
bool spinFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class Downloaders : public ::testing::Test {
protected:
    TestModelHub hub;
    test::TempDir root;
    std::unique_ptr<ModelInventoryStore> inventory;

    void SetUp() override {
        test::ensureCoreApp();
        inventory = std::make_unique<ModelInventoryStore>(
            root.file(QStringLiteral("settings/models-inventory.json")));
    }
    StreamingTransferOptions options() const {
        StreamingTransferOptions o;
        // Retries follow almost at once, while the idle timeout of two seconds leaves a test time
        // to notice a stalled transfer and interrupt it.
        o.backoff = {10ms, 10ms, 10ms};
        o.idleTimeout = 2s;
        o.caFile = hub.caFile();
        // Each reading is a second later, so no progress report is throttled away.
        auto ticks = std::make_shared<std::atomic<int>>(0);
        // The counter is held through a shared pointer, so it outlives this function and all
        // copies of the options go on counting together. It is atomic so that a run on another
        // thread may read the clock.
        o.clock = [ticks] { return std::chrono::steady_clock::time_point(std::chrono::seconds(++*ticks)); };
        return o;
    }
    QString models() const { return root.file(QStringLiteral("models")); }
    QString folder(const QString& name) const { return QDir(models()).filePath(name); }
    bool marked(const QString& dir) const {
        return QFileInfo::exists(QDir(dir).filePath(QStringLiteral(".verified")));
    }
    QStringList stagingFolders() const {
        // Staging folders begin with a dot, so they are listed only with the Hidden filter. The
        // result is also empty when the models folder does not exist yet.
        return QDir(models()).entryList({QStringLiteral(".*-download-*")}, QDir::Dirs | QDir::Hidden);
    }
    // Reads the file instead of asking the store, so a check on an entry also proves that it was
    // saved.
    ModelInventory savedInventory() const { return ModelInventoryStore::loadFromDisk(inventory->filePath()); }
};

// ---------- Whisper ----------

class WhisperDownload : public Downloaders {
protected:
    const QByteArray content = TestModelHub::generatedBytes(4000, 7);
    QUrl url;
    void SetUp() override {
        Downloaders::SetUp();
        url = ModelEndpoints::primary(CatalogueModel::whisperLargeV3, hub.host());
        // Published under the path of the catalogue's own address, with only the host replaced, so
        // the request is the one a real download would make.
        hub.addFile(url.path(), content);
    }
    // An empty digest stands for the true one. Any other value is pinned as given, while the size
    // stays correct, so a failure can come only from the digest.
    std::unique_ptr<WhisperModelDownloader> make(const QString& digest = {}) {
        WhisperModelDownloader::Config config;
        config.cacheDir = folder(QStringLiteral("whisper-large-v3"));
        config.binURL = url;
        config.hashes = {digest.isEmpty() ? test::sha256Hex(content) : digest, content.size()};
        config.inventory = inventory.get();
        config.options = options();
        config.clock = [] { return kInstalledAt; };
        return std::make_unique<WhisperModelDownloader>(config);
    }
    QString finalPath() const {
        return QDir(folder(QStringLiteral("whisper-large-v3"))).filePath(QStringLiteral("ggml-large-v3.bin"));
    }
};

TEST_F(WhisperDownload, AFullRunInstallsMarksAndRecords) {
    auto downloader = make();
    downloader->start();
    const auto states = drain(*downloader->state());
    // Verification is a separate step after the last byte, and completed may follow only once it
    // has passed.
    EXPECT_EQ(kinds(states), (std::vector<Kind>{Kind::downloading, Kind::verifying, Kind::completed}));
    EXPECT_EQ(states.front().progress.fileLabel, QStringLiteral("ggml-large-v3.bin"));
    EXPECT_EQ(test::TempDir::read(finalPath()), content);
    // The partial file must be gone, because it is the same path a later run would look at for
    // bytes to continue from.
    EXPECT_FALSE(QFileInfo::exists(finalPath() + QStringLiteral(".tmp")));
    EXPECT_TRUE(marked(folder(QStringLiteral("whisper-large-v3"))));
    const ModelInventoryEntry entry = savedInventory().whisperLargeV3;
    EXPECT_TRUE(entry.verified);
    EXPECT_EQ(entry.pinnedHash, test::sha256Hex(content));
    EXPECT_FALSE(entry.encoderHash);
    EXPECT_EQ(entry.installedAt, kInstalledAt);

    // A verified file in place: no request, just the marker and the entry.
    const auto before = hub.requests().size();
    // A second downloader with no memory of the first, so it can only learn from the disk that the
    // work is done.
    auto again = make();
    again->start();
    EXPECT_EQ(kinds(drain(*again->state())), (std::vector<Kind>{Kind::completed}));
    EXPECT_EQ(hub.requests().size(), before);
}

TEST_F(WhisperDownload, PauseKeepsThePartialFileAndResumeContinuesWithRange) {
    hub.addFault(url.path(), Fault::stallAfter(1000));
    auto downloader = make();
    std::jthread run([&] { downloader->start(); });
    const QString partial = finalPath() + QStringLiteral(".tmp");
    // The hub stops after 1000 of 4000 bytes. Waiting for exactly that size fixes both the size
    // reported with the pause and the offset of the later request.
    ASSERT_TRUE(spinFor([&] { return QFileInfo(partial).size() == 1000; }));
    downloader->pause();
    run.join();
    // The same stream is read before and after the resume, because a resumed run goes on reporting
    // into it.
    auto stream = downloader->state();
    const auto beforeResume = drain(*stream);
    ASSERT_FALSE(beforeResume.empty());
    EXPECT_EQ(beforeResume.back(), ModelDownloadState::paused(1000, QStringLiteral("ggml-large-v3.bin")));
    EXPECT_FALSE(stream->isFinished()) << "a pause leaves the stream open";

    std::jthread resumed([&] { downloader->resume(); });
    resumed.join();
    const auto afterResume = drain(*stream);
    ASSERT_FALSE(afterResume.empty());
    EXPECT_EQ(afterResume.back().kind, Kind::completed);
    // The range starts at the number of bytes already on disk. Offsets count from zero, so bytes 0
    // to 999 are present and 3000 remain to be fetched.
    EXPECT_EQ(hub.requests(url.path()).back().header("range"), QByteArray("bytes=1000-"));
    // Comparing the whole content would expose a gap or an overlap where the two parts meet.
    EXPECT_EQ(test::TempDir::read(finalPath()), content);
}

TEST_F(WhisperDownload, APauseDuringARetryWaitReportsPausedWithThePartialSize) {
    hub.addFault(url.path(), Fault::cutAfter(700));
    auto downloader = std::unique_ptr<WhisperModelDownloader>();
    {
        WhisperModelDownloader::Config config;
        config.cacheDir = folder(QStringLiteral("whisper-large-v3"));
        config.binURL = url;
        config.hashes = {test::sha256Hex(content), content.size()};
        config.options = options();
        // Far longer than any wait in this test, so no second attempt can begin by itself. The run
        // can end early only if the pause breaks into the wait.
        config.options.backoff = {30s};
        downloader = std::make_unique<WhisperModelDownloader>(config);
    }
    std::jthread run([&] { downloader->start(); });
    // The file can reach this size shortly before the attempt is recognised as cut, so the size
    // alone does not show that the retry wait has begun.
    ASSERT_TRUE(spinFor([&] { return QFileInfo(finalPath() + QStringLiteral(".tmp")).size() == 700; }));
    std::this_thread::sleep_for(50ms); // the cut attempt has ended; the run waits
    downloader->pause();
    run.join();
    EXPECT_EQ(hub.requests(url.path()).size(), 1u) << "the wait ended without another attempt";
    const auto states = drain(*downloader->state());
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ModelDownloadState::paused(700, QStringLiteral("ggml-large-v3.bin")));
}

// A cancel has no state kind of its own: it ends as failed with the error kind cancelled, so both
// cases pass through the same checks.
TEST_F(WhisperDownload, CancelAndMismatchEndTheRunWithoutMarkerOrEntry) {
    struct Case {
        const char* name;
        bool cancel;
        ModelDownloadError::Kind expected;
    };
    for (const Case& c : {Case{"cancel", true, ModelDownloadError::Kind::cancelled},
                          Case{"mismatch", false, ModelDownloadError::Kind::hashMismatch}}) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left, above all a partial file that this run could
        // otherwise continue from.
        QDir(folder(QStringLiteral("whisper-large-v3"))).removeRecursively();
        if (c.cancel) {
            hub.addFault(url.path(), Fault::stallAfter(500));
        }
        // The cancelled run keeps the true digest, so the cancel is its only reason to fail. The
        // other case pins a digest of the right length that does not belong to the content.
        auto downloader = make(c.cancel ? QString() : QString(64, QLatin1Char('0')));
        std::jthread run([&] { downloader->start(); });
        if (c.cancel) {
            ASSERT_TRUE(
                spinFor([&] { return QFileInfo(finalPath() + QStringLiteral(".tmp")).size() == 500; }));
            downloader->cancel();
        }
        run.join();
        const auto states = drain(*downloader->state());
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back().kind, Kind::failed);
        EXPECT_EQ(states.back().error.kind, c.expected);
        EXPECT_FALSE(marked(folder(QStringLiteral("whisper-large-v3"))));
        // After a mismatch all bytes have arrived, yet they must not appear under the final name,
        // where a later run would find them.
        EXPECT_FALSE(QFileInfo::exists(finalPath()));
        EXPECT_EQ(savedInventory().whisperLargeV3, ModelInventoryEntry::empty());
    }
}

// ---------- Parakeet ----------

class ParakeetDownload : public Downloaders {
protected:
    const QByteArray content = TestModelHub::generatedBytes(3000, 3);
    // Feeds both the loader's check of the single file and bundleDigest(). A test may change the
    // digest in it before calling make(), which copies the list.
    QList<ExpectedModelHashes::ManifestFile> manifest;
    const QString revision = ExpectedModelHashes::parakeetRevision;

    void SetUp() override {
        Downloaders::SetUp();
        manifest = {{ExpectedModelHashes::parakeetModelFileName, content.size(), test::sha256Hex(content)}};
        hub.addFile(path(), content);
    }
    QString path() const {
        return ModelEndpoints::ParakeetTdtV3::file(ExpectedModelHashes::parakeetModelFileName, revision,
                                                   hub.host())
            .path();
    }
    QString bundle() const { return folder(QStringLiteral("parakeet-tdt-0.6b-v3")); }
    // Computed from the manifest as it stands at the moment of the call, not from the content. A
    // test that alters the file digest therefore gets another value afterwards.
    QString bundleDigest() const {
        const QString line =
            manifest.front().path + QLatin1Char('\n') + manifest.front().sha256 + QLatin1Char('\n');
        return test::sha256Hex(line.toUtf8());
    }
    // Two checks are set up separately: the loader compares each file with its manifest digest,
    // and the downloader then compares the whole bundle with the expected hash. Either can be made
    // to fail without the other.
    std::unique_ptr<ParakeetModelDownloader> make(const QString& expected) {
        LiveParakeetModelLoader::Config loader;
        loader.files = manifest;
        loader.revision = revision;
        loader.host = hub.host();
        loader.options = options();
        ParakeetModelDownloader::Config config;
        config.cacheDir = bundle();
        config.loader = std::make_shared<LiveParakeetModelLoader>(loader);
        config.inventory = inventory.get();
        config.expectedBundleHash = expected;
        config.bundleEntries = ExpectedModelHashes::parakeetTopLevelEntries();
        config.clock = [] { return kInstalledAt; };
        return std::make_unique<ParakeetModelDownloader>(config);
    }
};

TEST_F(ParakeetDownload, AFullRunReportsTheBundleAndRecordsIt) {
    // A marker without the model beside it must not pass for an installed bundle, so the run still
    // has to download and verify.
    QDir().mkpath(bundle());
    QFile stale(QDir(bundle()).filePath(QStringLiteral(".verified")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    auto downloader = make(bundleDigest());
    downloader->start();
    const auto states = drain(*downloader->state());
    EXPECT_EQ(kinds(states), (std::vector<Kind>{Kind::downloading, Kind::verifying, Kind::completed}));
    EXPECT_EQ(states.front().progress.fileLabel, QStringLiteral("parakeet-tdt-0.6b-v3"));
    EXPECT_EQ(states.front().progress.totalBytes, content.size());
    // The state just before completed. Progress is labelled with the folder name, but verification
    // uses a label of its own for the whole bundle.
    EXPECT_EQ(states[states.size() - 2], ModelDownloadState::verifying(QStringLiteral("Parakeet-Bundle")));
    EXPECT_TRUE(marked(bundle()));
    EXPECT_TRUE(stagingFolders().isEmpty());
    const ModelInventoryEntry entry = savedInventory().parakeetTdtV3;
    EXPECT_TRUE(entry.verified);
    EXPECT_EQ(entry.pinnedHash, bundleDigest());
    EXPECT_EQ(entry.installedAt, kInstalledAt);
}

TEST_F(ParakeetDownload, FailuresLeaveNoStagingFolderNoMarkerAndTheInventoryAlone) {
    struct Case {
        const char* name;
        // Pausing is listed among the failures because this downloader cannot continue later: the
        // run ends as cancelled and its staging folder, partial file included, is removed.
        bool pause;
        bool wrongFileDigest;
        bool wrongBundleDigest;
        ModelDownloadError expected;
    };
    const QString wrong(64, QLatin1Char('0'));
    // The expected errors are built before the loop, while the manifest still holds the true
    // digest. Calling bundleDigest() inside the loop for them could give a value based on the
    // altered one.
    const Case cases[] = {
        {"pause", true, false, false, ModelDownloadError::cancelled()},
        {"file digest", false, true, false,
         ModelDownloadError::hashMismatch(wrong, test::sha256Hex(content),
                                          ExpectedModelHashes::parakeetModelFileName)},
        {"bundle digest", false, false, true,
         ModelDownloadError::hashMismatch(wrong, bundleDigest(), QStringLiteral("Parakeet-Bundle"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(bundle()).removeRecursively();
        // Set again on each pass, so the wrong digest of one case does not leak into the next. The
        // file check fails before the bundle is hashed, which is why that case expects the model's
        // file name in its error.
        manifest.front().sha256 = c.wrongFileDigest ? wrong : test::sha256Hex(content);
        if (c.pause) {
            hub.addFault(path(), Fault::stallAfter(800));
        }
        auto downloader = make(c.wrongBundleDigest ? wrong : bundleDigest());
        std::jthread run([&] { downloader->start(); });
        if (c.pause) {
            ASSERT_TRUE(spinFor([&] {
                // The staging folder's name ends in a part that is not known beforehand, so it is
                // found by pattern. It may not exist yet on the first polls, hence the test for an
                // empty list before front().
                const QStringList staging = stagingFolders();
                return !staging.isEmpty() &&
                       QFileInfo(QDir(folder(staging.front())).filePath(manifest.front().path + ".tmp"))
                               .size() == 800;
            }));
            downloader->pause();
        }
        run.join();
        const auto states = drain(*downloader->state());
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back(), ModelDownloadState::failed(c.expected));
        EXPECT_TRUE(stagingFolders().isEmpty());
        EXPECT_FALSE(marked(bundle()));
        EXPECT_EQ(savedInventory().parakeetTdtV3, ModelInventoryEntry::empty());
        if (c.pause) {
            // Counted after the run has ended, so one further request made by resume() would show.
            const auto requests = hub.requests().size();
            downloader->resume(); // does nothing after a pause
            EXPECT_EQ(hub.requests().size(), requests);
            EXPECT_TRUE(downloader->state()->isFinished());
        }
    }
}

// ---------- Voice activity ----------

class VadDownload : public Downloaders {
protected:
    const QByteArray content = TestModelHub::generatedBytes(2500, 5);
    QUrl url;
    // The base set-up must run first, because it creates the inventory that make() hands to the
    // downloader.
    void SetUp() override {
        Downloaders::SetUp();
        url = ModelEndpoints::primary(CatalogueModel::sileroVad, hub.host());
        hub.addFile(url.path(), content);
    }
    QString cacheDir() const { return folder(QStringLiteral("silero-vad")); }
    QString fileName() const { return QStringLiteral("ggml-silero-v6.2.0.bin"); }
    // A bundle of one file follows the same rule as the larger ones: path, newline, file digest,
    // newline, then hashed as a whole.
    QString bundleDigest() const {
        return test::sha256Hex(
            (fileName() + QLatin1Char('\n') + test::sha256Hex(content) + QLatin1Char('\n')).toUtf8());
    }
    // A transfer passed here takes the place of the network download, which lets a test decide
    // what ends up in the staging folder. Left empty, the loader fetches the file from the hub.
    std::unique_ptr<VadModelDownloader> make(const QString& expected,
                                             LiveVadModelLoader::Transfer transfer = {}) {
        LiveVadModelLoader::Config loader;
        loader.file = {fileName(), content.size(), test::sha256Hex(content)};
        loader.url = url;
        loader.options = options();
        loader.transfer = std::move(transfer);
        VadModelDownloader::Config config;
        config.cacheDir = cacheDir();
        config.loader = std::make_shared<LiveVadModelLoader>(loader);
        config.inventory = inventory.get();
        config.expectedBundleHash = expected;
        config.clock = [] { return kInstalledAt; };
        return std::make_unique<VadModelDownloader>(config);
    }
};

TEST_F(VadDownload, AFullRunEstimatesProgressAndRecordsTheVadEntry) {
    auto downloader = make(bundleDigest());
    downloader->start();
    const auto states = drain(*downloader->state());
    EXPECT_EQ(kinds(states), (std::vector<Kind>{Kind::downloading, Kind::verifying, Kind::completed}));
    // Neither the label nor the total comes from the transfer. The hub serves only 2500 bytes, yet
    // the total is 885098, the size of the catalogued model, because this downloader reports an
    // estimate.
    EXPECT_EQ(states.front().progress.fileLabel, QStringLiteral("silero-vad-unified-256ms-v6.0.0"));
    EXPECT_EQ(states.front().progress.totalBytes, 885098);
    EXPECT_EQ(states[states.size() - 2], ModelDownloadState::verifying(QStringLiteral("Silero-VAD-Bundle")));
    EXPECT_EQ(test::TempDir::read(QDir(cacheDir()).filePath(fileName())), content);
    EXPECT_TRUE(marked(cacheDir()));
    EXPECT_TRUE(stagingFolders().isEmpty());
    const ModelInventoryEntry entry = savedInventory().vad;
    EXPECT_TRUE(entry.verified);
    EXPECT_EQ(entry.pinnedHash, bundleDigest());
    EXPECT_EQ(entry.installedAt, kInstalledAt);
}

TEST_F(VadDownload, AMissingFileOrAMismatchEndsWithoutMarkerOrEntry) {
    QString staging;
    // The transfer returns without an error but writes nothing, so the downloader has to notice
    // the absent file itself. It also notes the staging path, whose name is not known in advance,
    // for use in the expected message.
    auto missing =
        make(bundleDigest(), [&](const QString& folder, const auto&, std::stop_token) -> DownloadResult {
            staging = folder;
            return {};
        });
    missing->start();
    auto states = drain(*missing->state());
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ModelDownloadState::failed(ModelDownloadError::ioError(
                                 QStringLiteral("VAD bundle missing after download at ") +
                                 QDir(staging).filePath(fileName()))));
    EXPECT_TRUE(stagingFolders().isEmpty());

    const QString wrong(64, QLatin1Char('1'));
    auto mismatch = make(wrong);
    // Opened only after the first downloader has failed, so the single event found belongs to the
    // mismatch.
    test::EventLog log;
    mismatch->start();
    states = drain(*mismatch->state());
    // A failed voice-activity download is logged like the speech models'.
    const auto logged = log.withEvent(QStringLiteral("model.download.fail"));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("model")).toString(),
              QStringLiteral("Silero VAD"));
    EXPECT_EQ(logged[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("error")).toString(),
              QStringLiteral("hashMismatch"));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ModelDownloadState::failed(ModelDownloadError::hashMismatch(
                                 wrong, bundleDigest(), QStringLiteral("Silero-VAD-Bundle"))));
    // The file passed its own check and remains in the cache folder when the bundle digest is
    // wrong. The missing marker and the untouched inventory are what show that it is not verified.
    EXPECT_TRUE(QFileInfo::exists(QDir(cacheDir()).filePath(fileName())));
    EXPECT_FALSE(marked(cacheDir()));
    EXPECT_EQ(savedInventory().vad, ModelInventoryEntry::empty());
}

// ---------- All coordinators ----------

TEST_F(ParakeetDownload, ACancelBeforeTheRunBeginsEndsItWithoutTouchingTheFolder) {
    // Parakeet here; the Whisper and voice-activity downloaders share the rule.
    const QString whisperDir = folder(QStringLiteral("whisper-large-v3"));
    WhisperModelDownloader::Config whisperConfig;
    whisperConfig.cacheDir = whisperDir;
    // Nothing is published at this path. It does not matter, since no request may be made at all.
    whisperConfig.binURL = hub.url(QStringLiteral("/whisper.bin"));
    whisperConfig.hashes = {QString(64, QLatin1Char('0')), 10};
    whisperConfig.options = options();
    VadModelDownloader::Config vadConfig;
    vadConfig.cacheDir = folder(QStringLiteral("silero-vad"));
    // An empty configuration is enough here, because the run must end before the loader is used.
    vadConfig.loader = std::make_shared<LiveVadModelLoader>(LiveVadModelLoader::Config{});
    vadConfig.expectedBundleHash = QString(64, QLatin1Char('0'));

    // All three are driven through the common base type, so one loop can hold them to the same
    // sequence of calls.
    std::vector<std::pair<const char*, std::shared_ptr<ModelDownloadCoordinator>>> coordinators{
        {"parakeet", make(bundleDigest())},
        {"whisper", std::make_shared<WhisperModelDownloader>(whisperConfig)},
        {"vad", std::make_shared<VadModelDownloader>(vadConfig)},
    };
    for (const auto& [name, coordinator] : coordinators) {
        SCOPED_TRACE(name);
        // The marker is put in Parakeet's own cache folder. In a normal run a stale marker does
        // not survive unchecked, so finding it afterwards shows that the cancelled run stopped
        // before it reached the folder.
        QDir().mkpath(bundle());
        QFile marker(QDir(bundle()).filePath(QStringLiteral(".verified")));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.close();
        // A cancel that comes first has to be remembered until start(). The resume() that follows
        // must not revive the run or report again, so exactly one state is expected from the three
        // calls.
        coordinator->cancel();
        coordinator->start();
        coordinator->resume();
        const auto states = drain(*coordinator->state());
        EXPECT_EQ(states, std::vector<ModelDownloadState>{
                              ModelDownloadState::failed(ModelDownloadError::cancelled())});
        EXPECT_TRUE(marked(bundle()));
    }
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(stagingFolders().isEmpty());
}

// ---------- Staging folders ----------

TEST(ModelStagingFoldersSweep, RemovesOnlyLeftoverStagingFoldersWithOneLogLine) {
    test::ensureCoreApp();
    test::TempDir models;
    // Both leftovers have a file inside, so removal must be recursive. The other two entries are
    // decoys: an installed model folder, and a plain file whose name fits the staging pattern.
    models.write(QStringLiteral(".parakeet-download-1234/ggml.bin.tmp"), "x");
    models.write(QStringLiteral(".vad-download-abcd/ggml-silero-v6.2.0.bin"), "y");
    models.write(QStringLiteral("parakeet-tdt-0.6b-v3/.verified"), {});
    models.write(QStringLiteral(".parakeet-download-note"), "a file, not a folder");
    test::LogCapture log;
    // The sweep returns bare folder names rather than full paths, in name order.
    EXPECT_EQ(ModelStagingFolders::sweep(models.path()),
              (QStringList{QStringLiteral(".parakeet-download-1234"), QStringLiteral(".vad-download-abcd")}));
    // Without the Hidden filter the surviving note would not be listed, and its wrongful removal
    // would go unnoticed.
    EXPECT_EQ(
        QDir(models.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList{QStringLiteral(".parakeet-download-note"), QStringLiteral("parakeet-tdt-0.6b-v3")}));
    int sweepLines = 0;
    for (const auto& line : log.lines()) {
        // Counts matching lines, since two folders were removed and one line for each would give
        // 2.
        sweepLines += line.message.contains(QStringLiteral("staging folder")) ? 1 : 0;
    }
    EXPECT_EQ(sweepLines, 1);
    log.clear();
    // With nothing left to remove the sweep stays silent, so an ordinary run adds nothing to the
    // log.
    EXPECT_TRUE(ModelStagingFolders::sweep(models.path()).isEmpty());
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
} // namespace wf
