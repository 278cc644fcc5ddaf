/*
 * Exercises the handling of model folders on a real file system: moving an old layout into the new
 * one, the .verified marker, disk use, deletion and the bundle digest. The fixture tests share one
 * locator whose messages land in a vector, so a migration is judged both by the files it leaves
 * and by the lines it logs. Tests that migrate more than once clear that vector between runs. The
 * digest test needs no locator; it builds the expected value by hand and compares it with the
 * downloader's result.
 */
#include "Foundation/Paths.h"
#include "Models/ModelCacheLocator.h"
#include "Models/ModelFolders.h"
#include "Models/ParakeetModelDownloader.h"
#include "support/TempDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace wf {
namespace {

class CacheLocator : public ::testing::Test {
protected:
    // The callback reaches the vector through this each time it is called, so log.clear() between
    // two steps is enough to tell their messages apart.
    ModelCacheLocator locator{[this](const QString& message) { log.push_back(message); }};
    std::vector<QString> log;
    test::TempDir dir;
    QString root() const { return dir.path(); }
    bool exists(const QString& relative) const { return QFileInfo::exists(dir.file(relative)); }
};

TEST_F(CacheLocator, WhisperFileMovesIntoItsFolderUnlessBothExist) {
    dir.write(QStringLiteral("ggml-large-v3.bin"), "weights");
    // The target folder already exists but is empty, so the folder alone must not stop the move;
    // only a model file inside it does.
    QDir().mkpath(dir.file(QStringLiteral("whisper-large-v3")));
    locator.migrateLegacyLayout(root());
    EXPECT_FALSE(exists(QStringLiteral("ggml-large-v3.bin")));
    EXPECT_EQ(test::TempDir::read(dir.file(QStringLiteral("whisper-large-v3/ggml-large-v3.bin"))), "weights");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("migrated legacy whisper model to ")));

    // The first run has filled the new folder, so this one meets both files. Neither may be lost:
    // the old file stays where it is and the new one keeps its content.
    log.clear();
    dir.write(QStringLiteral("ggml-large-v3.bin"), "old");
    locator.migrateLegacyLayout(root());
    EXPECT_TRUE(exists(QStringLiteral("ggml-large-v3.bin")));
    EXPECT_EQ(test::TempDir::read(dir.file(QStringLiteral("whisper-large-v3/ggml-large-v3.bin"))), "weights");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].endsWith(QStringLiteral(" and new layout already populated; skipping move")));
}

TEST_F(CacheLocator, LegacyParakeetFolderCases) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        bool markerCreated;
        // True when the old folder must survive. A hidden stray such as .DS_Store counts as
        // content, whereas a lone marker does not keep the folder alive.
        bool legacyRemains;
        // Only the start of the final message, since the folder's path follows it and differs on
        // each run.
        const char* lastLine;
    };
    const std::vector<Case> cases{
        {"marker only", {".verified"}, true, false, "removed empty legacy parakeet dir at "},
        {"marker and model",
         {".verified", "Encoder.mlmodelc/model.mil"},
         true,
         true,
         "legacy parakeet dir at "},
        {"stray hidden file", {".DS_Store"}, false, true, "legacy parakeet dir at "},
        {"empty", {}, false, false, "removed empty legacy parakeet dir at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, because folders left by one case would change the outcome of
        // the next.
        test::TempDir models;
        QDir().mkpath(models.file(QStringLiteral("parakeet-tdt-v3")));
        for (const char* file : c.files) {
            models.write(QStringLiteral("parakeet-tdt-v3/") + QLatin1String(file), {});
        }
        log.clear();
        locator.migrateLegacyLayout(models.path());
        EXPECT_EQ(QFileInfo::exists(models.file(QStringLiteral("parakeet-tdt-0.6b-v3/.verified"))),
                  c.markerCreated);
        EXPECT_EQ(QFileInfo::exists(models.file(QStringLiteral("parakeet-tdt-v3"))), c.legacyRemains);
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(log.back().startsWith(QLatin1String(c.lastLine))) << log.back().toStdString();
    }
}

// The first run copies the marker but leaves the old folder, because model.bin is still in it. The
// second run finds the marker in place, so its one message is about the remaining files.
TEST_F(CacheLocator, MarkerIsNotCopiedTwice) {
    dir.write(QStringLiteral("parakeet-tdt-v3/.verified"), {});
    dir.write(QStringLiteral("parakeet-tdt-v3/model.bin"), "x");
    locator.migrateLegacyLayout(root());
    log.clear();
    locator.migrateLegacyLayout(root());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].endsWith(QStringLiteral(" still has files; leaving in place")));
}

TEST_F(CacheLocator, MarkersDeleteAndDiskSize) {
    // Calls without an explicit folder work below Paths::modelsDir(), so this must be alive before
    // the first of them creates or deletes anything.
    test::ScopedXdgHome home;
    const QString folder = dir.file(QStringLiteral("m"));
    // Nothing has created the folder yet, so writing the marker has to create it as well.
    ASSERT_TRUE(locator.writeVerifiedFlag(LocalSTTEngine::whisperLargeV3, folder));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/.verified")));
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/.verified")).size(), 0);
    locator.clearVerifiedFlag(LocalSTTEngine::whisperLargeV3, folder);
    locator.clearVerifiedFlag(LocalSTTEngine::whisperLargeV3, folder); // missing: ignored
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/.verified")));

    EXPECT_EQ(locator.diskBytes(LocalSTTEngine::whisperLargeV3, dir.file(QStringLiteral("absent"))), 0);
    dir.write(QStringLiteral("m/.hidden"), QByteArray(10000, 'x'));
    dir.write(QStringLiteral("m/sub/file"), QByteArray(100, 'y'));
    const auto bytes = locator.diskBytes(LocalSTTEngine::whisperLargeV3, folder);
    // The lower bound is the plain content, 10000 + 100 bytes. With 4096-byte blocks the files
    // alone would take 12288 + 4096, hence no exact figure but a multiple of 512.
    EXPECT_GE(bytes, 10100); // allocated blocks, hidden file included
    EXPECT_EQ(bytes % 512, 0);

    EXPECT_EQ(locator.whisperBinURL(),
              ModelFolders::modelDir(LocalSTTEngine::whisperLargeV3) + "/ggml-large-v3.bin");
    EXPECT_EQ(locator.whisperBinURL(folder), folder + "/ggml-large-v3.bin");

    // Deleting Parakeet also removes a left-over legacy folder, but not with an explicit folder.
    const QString legacy = Paths::modelsDir() + QStringLiteral("/parakeet-tdt-v3");
    QDir().mkpath(legacy);
    QDir().mkpath(ModelFolders::modelDir(LocalSTTEngine::parakeetTdtV3));
    ASSERT_TRUE(locator.deleteCache(LocalSTTEngine::parakeetTdtV3, folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(legacy));
    ASSERT_TRUE(locator.deleteCache(LocalSTTEngine::parakeetTdtV3));
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_FALSE(QFileInfo::exists(ModelFolders::modelDir(LocalSTTEngine::parakeetTdtV3)));
    EXPECT_TRUE(locator.deleteCache(LocalSTTEngine::parakeetTdtV3)); // nothing left: still fine
}

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

TEST(BundleHash, FollowsTheDigestRule) {
    test::TempDir bundle;
    bundle.write(QStringLiteral("b.bin"), "bee");
    bundle.write(QStringLiteral("a/x.json"), "ex");
    bundle.write(QStringLiteral("other.txt"), "ignored");
    bundle.write(QStringLiteral(".verified"), {});
    // One path line and one digest line per file, ordered by path: a/x.json precedes b.bin
    // although the entries are passed the other way round. The entry "a" is a folder and stands
    // for the files in it, and other.txt is left out because it is not named.
    const QString expected = sha256((QStringLiteral("a/x.json\n") + sha256("ex") +
                                     QStringLiteral("\nb.bin\n") + sha256("bee") + QStringLiteral("\n"))
                                        .toUtf8());
    EXPECT_EQ(ParakeetModelDownloader::computeBundleHash(bundle.path(), {"b.bin", "a"}), expected);

    // Every file but the marker when no entries are named; one altered byte changes the digest.
    const auto all = ParakeetModelDownloader::computeBundleHash(bundle.path(), {});
    bundle.write(QStringLiteral(".verified"), "x");
    EXPECT_EQ(ParakeetModelDownloader::computeBundleHash(bundle.path(), {}), all);
    // The new content has the same length as the old, so only hashing the bytes can reveal the
    // change.
    bundle.write(QStringLiteral("b.bin"), "bef");
    EXPECT_NE(ParakeetModelDownloader::computeBundleHash(bundle.path(), {"b.bin", "a"}), expected);

    const auto missing = ParakeetModelDownloader::computeBundleHash(bundle.file(QStringLiteral("nope")), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), QStringLiteral("could not enumerate ") + bundle.file(QStringLiteral("nope")));
}

} // namespace
} // namespace wf
