/*
 * Runs the Parakeet engine against small generated model folders and checks results, errors and
 * the order of its log records. Each test builds a bundle, whose digest is taken right after
 * writing, and creates an engine that expects this digest. The first transcription verifies the
 * folder and loads the recognizer, later ones reuse it, and a reset drops it again. Since the log
 * is shared by the process, the fixture marks older records as seen before each test, so index 0
 * means the first record of that test or since its last clear.
 */
#include "EngineTestSupport.h"

#include "ModelFixtures.h"
#include "Models/ExpectedModelHashes.h"
#include "Models/ParakeetModelDownloader.h"
#include "Transcription/ParakeetEngine.h"
#include "support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <future>

namespace wf {
namespace {

const QString kFile = ExpectedModelHashes::parakeetModelFileName;

// A bundle folder with a generated model and the digest of that folder.
struct Bundle {
    // The digest is taken once, after the files are written, and kept. Changing a file later
    // leaves it as it was, which is how a test provokes a mismatch. If hashing fails the digest is
    // empty.
    explicit Bundle(const fixtures::ParakeetOptions& options = {}) {
        EXPECT_TRUE(fixtures::writeParakeetModel(dir.file(kFile).toStdString(), options));
        dir.write(QStringLiteral(".verified"), {});
        digest = ParakeetModelDownloader::computeBundleHash(dir.path(),
                                                            ExpectedModelHashes::parakeetTopLevelEntries())
                     .value_or(QString());
    }
    // Each call makes a new engine with nothing loaded, so a test that needs reuse must keep the
    // pointer.
    std::shared_ptr<ParakeetEngine> engine() const {
        return std::make_shared<ParakeetEngine>(dir.path(), QStringLiteral("Parakeet TDT v3"), digest);
    }
    test::TempDir dir;
    QString digest;
};

fixtures::ParakeetOptions fixedTranscript() {
    fixtures::ParakeetOptions options;
    // The bytes E2 96 81 are U+2581, the mark that stands for a space in SentencePiece
    // vocabularies. The literal is split before "aus" because the letter "a" is a hex digit and
    // would otherwise be read as part of the escape \x81.
    options.fixedPiece = "\xE2\x96\x81Grüße\xE2\x96\x81"
                         "aus\xE2\x96\x81München";
    return options;
}

class ParakeetEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EngineEventLog::enable(); }
    void SetUp() override { test::EngineEventLog::clear(); }
    // Read anew for each test. An unreadable fixture gives an empty vector rather than an error,
    // so the first test asserts that there are samples.
    std::vector<float> speech = test::readWav(test::fixturePath(QStringLiteral("de-speech-16k.wav")));
};

// The leading word mark would show up as a space at the start, so the exact comparison also proves
// the trimming.
TEST_F(ParakeetEngineTest, FixedVariantReturnsItsTextTrimmedAndIgnoresThePrompt) {
    Bundle bundle(fixedTranscript());
    auto engine = bundle.engine();
    ASSERT_FALSE(speech.empty());

    const auto plain = engine->transcribe(speech, std::nullopt, {});
    ASSERT_TRUE(plain) << plain.error().description().toStdString();
    EXPECT_EQ(*plain,
              (TranscriptionResult{QString::fromUtf8("Grüße aus München"), "Parakeet TDT v3", false}));
    const auto prompted = engine->transcribe(speech, QStringLiteral("Lexikon"), {});
    EXPECT_EQ(prompted, plain);

    // The load records appear only between the first begin and its ok; the second call goes
    // straight from begin to ok because the recognizer is still loaded.
    EXPECT_EQ(test::EngineEventLog::events(),
              (std::vector<std::string>{"transcribe.begin", "transcribe.load.begin",
                                        "transcribe.load.verified", "transcribe.load.ok", "transcribe.ok",
                                        "transcribe.begin", "transcribe.ok"}));
    const auto begins = test::EngineEventLog::withEvent("transcribe.begin");
    EXPECT_EQ(begins[0]["meta"]["wasLoaded"], "false");
    EXPECT_EQ(begins[1]["meta"]["wasLoaded"], "true");
    // Characters are counted, not bytes: "Grüße aus München" is 5 + 1 + 3 + 1 + 7 = 17 characters,
    // but 20 bytes in UTF-8.
    EXPECT_EQ(test::EngineEventLog::withEvent("transcribe.ok")[0]["meta"]["textChars"], "17");
}

// The text of the default generated model is not known in advance, so only success and the absence
// of outer whitespace are checked.
TEST_F(ParakeetEngineTest, RandomModelTranscribesWithoutFailing) {
    Bundle bundle;
    auto engine = bundle.engine();
    const auto result = engine->transcribe(speech, std::nullopt, {});
    ASSERT_TRUE(result) << result.error().description().toStdString();
    EXPECT_EQ(result->text, result->text.trimmed());
}

TEST_F(ParakeetEngineTest, EmptyAudioNeverReachesTheLibrary) {
    Bundle bundle(fixedTranscript());
    auto engine = bundle.engine();
    const auto empty = engine->transcribe({}, std::nullopt, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, QString());
    // The model is loaded even for empty audio. Only the run itself is skipped, which the
    // library's run counter of 0 shows.
    ASSERT_TRUE(engine->loadedRecognizer());
    EXPECT_EQ(engine->loadedRecognizer()->libraryRuns(), 0u);
    EXPECT_EQ(test::EngineEventLog::withEvent("transcribe.ok")[0]["meta"]["textChars"], "0");
}

// The engine is created before the file is changed, so the check has to happen at load time and
// not in the constructor.
TEST_F(ParakeetEngineTest, AlteredByteFailsTheDigestBeforeLoadingEveryTime) {
    Bundle bundle(fixedTranscript());
    auto engine = bundle.engine();
    QFile file(bundle.dir.file(kFile));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(file.size() / 2);
    char byte = 0;
    file.getChar(&byte);
    // Reading the byte moved the position on by one, so it is set back to overwrite the same byte.
    // Flipping one bit guarantees a different value while the file size stays the same.
    file.seek(file.size() / 2);
    file.putChar(static_cast<char>(byte ^ 0x01));
    file.close();
    const QString observed = ParakeetModelDownloader::computeBundleHash(
                                 bundle.dir.path(), ExpectedModelHashes::parakeetTopLevelEntries())
                                 .value();

    // The second round shows that a failed check leaves no state behind: the load starts over,
    // hashes again and fails in the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        test::EngineEventLog::clear();
        const auto result = engine->transcribe(speech, std::nullopt, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), TranscriptionError::parakeetBundleIntegrityFailed());
        EXPECT_EQ(test::EngineEventLog::events(),
                  (std::vector<std::string>{"transcribe.begin", "transcribe.load.begin",
                                            "transcribe.load.integrity", "transcribe.load.fail",
                                            "transcribe.fail"}));
        const auto integrity = test::EngineEventLog::withEvent("transcribe.load.integrity")[0];
        // The log holds only the first 12 characters of each digest, so both sides are cut to that
        // length.
        EXPECT_EQ(integrity["meta"]["expected"], bundle.digest.left(12).toStdString());
        EXPECT_EQ(integrity["meta"]["observed"], observed.left(12).toStdString());
        EXPECT_FALSE(engine->loadedRecognizer());
    }
}

TEST_F(ParakeetEngineTest, MissingFolderOrFileFailsTheLoad) {
    test::TempDir empty;
    // Digest of an empty bundle matches, but the model file is not there.
    const QString emptyDigest = ParakeetModelDownloader::computeBundleHash(
                                    empty.path(), ExpectedModelHashes::parakeetTopLevelEntries())
                                    .value();
    // Because the digest matches, the engine gets past the integrity check and fails on the
    // missing file itself.
    ParakeetEngine noFile(empty.path(), QStringLiteral("Parakeet TDT v3"), emptyDigest);
    const auto result = noFile.transcribe(speech, std::nullopt, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              TranscriptionError::parakeetModelLoadFailed(kFile, QStringLiteral("file not found")));

    // Here the folder does not exist, so hashing fails before there is a digest to compare. The
    // error is the downloader's, and neither of the two calls writes an integrity record.
    ParakeetEngine noFolder(empty.file(QStringLiteral("missing")), QStringLiteral("P"), emptyDigest);
    const auto missing = noFolder.transcribe(speech, std::nullopt, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().typeName(), QStringLiteral("ModelDownloadError"));
    EXPECT_TRUE(missing.error().description().startsWith(QStringLiteral("could not enumerate ")));
    EXPECT_TRUE(test::EngineEventLog::withEvent("transcribe.load.integrity").empty());
}

TEST_F(ParakeetEngineTest, ConcurrentFirstCallsShareOneLoadAndResetForcesANewOne) {
    Bundle bundle(fixedTranscript());
    auto engine = bundle.engine();
    auto first = std::async(std::launch::async, [&] { return engine->transcribe(speech, std::nullopt, {}); });
    auto second =
        std::async(std::launch::async, [&] { return engine->transcribe(speech, std::nullopt, {}); });
    // Both calls must finish before the log is read. Whichever thread comes first does the load,
    // so the test counts the loads and does not look at the order.
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(test::EngineEventLog::withEvent("transcribe.load.begin").size(), 1u);

    ASSERT_TRUE(engine->reset());
    EXPECT_EQ(test::EngineEventLog::withEvent("transcribe.reset.done")[0]["meta"]["wasLoaded"], "true");
    EXPECT_FALSE(engine->loadedRecognizer());
    test::EngineEventLog::clear();
    ASSERT_TRUE(engine->transcribe(speech, std::nullopt, {}));
    EXPECT_EQ(test::EngineEventLog::withEvent("transcribe.begin")[0]["meta"]["wasLoaded"], "false");
    // After a reset the digest is verified again and not remembered from the first load.
    EXPECT_EQ(test::EngineEventLog::withEvent("transcribe.load.verified").size(), 1u);
}

TEST_F(ParakeetEngineTest, StopRequestAbortsTheRun) {
    Bundle bundle(fixedTranscript());
    auto engine = bundle.engine();
    std::stop_source source;
    // The stop is requested before the call, so the outcome does not depend on timing. The last
    // call, with a token that cannot be stopped, shows that the same engine stays usable after a
    // cancellation.
    source.request_stop();
    const auto result = engine->transcribe(speech, std::nullopt, source.get_token());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isCancellation());
    EXPECT_TRUE(engine->transcribe(speech, std::nullopt, {}));
}

} // namespace
} // namespace wf
