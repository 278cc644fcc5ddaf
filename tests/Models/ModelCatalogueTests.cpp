/*
 * Pins the model catalogue, the addresses built from it and the small value types that describe a
 * download. Expected values are written out a second time in tables, so an edit to the catalogue
 * fails here until the matching row is changed too. The table of published files joins the two
 * halves: each source of each entry is resolved to an address, looked up there and compared by
 * size and digest. Addresses are compared as text. The last tests cover progress arithmetic, which
 * errors count as transient, and equality of errors and states.
 */
#include "Models/DownloadPrinters.h"
#include "Models/ModelCatalogue.h"
#include "Models/ModelDownloadState.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace wf {
namespace {

// Gives lower-case hex, the same form as the catalogue's digests, so the two can be compared as
// plain text.
QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

TEST(ModelCatalogue, BundleDigestsFollowFromThePinnedFileDigests) {
    // Entries without a bundle digest are skipped, so the count is what keeps the loop from
    // passing when no entry has one.
    int bundles = 0;
    for (const CatalogueEntry& entry : ModelCatalogue::entries()) {
        if (!entry.bundleSHA256) {
            continue;
        }
        ++bundles;
        QStringList lines;
        for (const auto& file : entry.files) {
            // Both lines end in a newline of their own, which is why the pieces can later be
            // joined with an empty separator.
            lines << file.path + QLatin1Char('\n') + file.sha256 + QLatin1Char('\n');
        }
        // The digest must not depend on the order in which the catalogue lists its files. With a
        // single file per entry the sort changes nothing; it matters as soon as a bundle has two.
        lines.sort();
        EXPECT_EQ(*entry.bundleSHA256, sha256(lines.join(QString()).toUtf8())) << entry.folder.toStdString();
    }
    EXPECT_EQ(bundles, 2); // Parakeet and the voice-activity model
    EXPECT_EQ(ModelCatalogue::entry(CatalogueModel::parakeetTdtV3).bundleSHA256,
              ExpectedModelHashes::parakeetBundleSHA256);
}

TEST(ModelCatalogue, EveryRowHasItsFolderAndWellFormedPins) {
    // A SHA-256 digest is 32 bytes, so 64 hex digits. Upper case is refused because digests are
    // compared as text with the lower-case output of toHex().
    const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    // A full Git commit id has 40 hex digits; a shortened id or a tag name does not match.
    const QRegularExpression commit(QStringLiteral("^[0-9a-f]{40}$"));
    struct Row {
        CatalogueModel model;
        const char* folder;
        const char* displayName;
        const char* file;
        // Needs 64 bits: the Whisper file, at 3095033483 bytes, is already beyond a signed 32-bit
        // integer.
        std::int64_t size;
        // False for a model whose digest is not pinned. Its digest must then be empty, not merely
        // malformed.
        bool hasDigest;
    };
    const Row rows[] = {
        {CatalogueModel::parakeetTdtV3, "parakeet-tdt-0.6b-v3", "Parakeet TDT v3",
         "ggml-parakeet-tdt-0.6b-v3-q8_0.bin", 668757119, true},
        {CatalogueModel::whisperLargeV3, "whisper-large-v3", "Whisper Large v3", "ggml-large-v3.bin",
         3095033483, true},
        {CatalogueModel::sileroVad, "silero-vad", "Silero VAD", "ggml-silero-v6.2.0.bin", 885098, true},
        {CatalogueModel::qwen3_4b, "qwen3-4b-instruct-2507", "", "Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
         2497280736, true},
        {CatalogueModel::gemma4_26b, "gemma-4-26b-a4b-it", "", "gemma-4-26B-A4B-it-UD-Q3_K_M.gguf",
         12526284096, false},
    };
    // The loop looks entries up by model and would never notice an additional one, so the counts
    // are compared first.
    ASSERT_EQ(ModelCatalogue::entries().size(), std::size(rows));
    for (const Row& row : rows) {
        const CatalogueEntry& entry = ModelCatalogue::entry(row.model);
        SCOPED_TRACE(row.folder);
        EXPECT_EQ(entry.model, row.model);
        EXPECT_EQ(entry.folder, QString::fromUtf8(row.folder));
        EXPECT_EQ(entry.displayName, QString::fromUtf8(row.displayName));
        // Stops the test here on a wrong count, since the lines below index the first file.
        ASSERT_EQ(entry.files.size(), 1);
        EXPECT_EQ(entry.files[0].path, QString::fromUtf8(row.file));
        EXPECT_EQ(entry.files[0].size, row.size);
        EXPECT_EQ(digest.match(entry.files[0].sha256).hasMatch(), row.hasDigest);
        if (!row.hasDigest) {
            EXPECT_TRUE(entry.files[0].sha256.isEmpty());
        }
        // A primary source follows either the moving branch main or one exact commit; nothing in
        // between is accepted.
        if (entry.primary.revision != QLatin1String("main")) {
            EXPECT_TRUE(commit.match(entry.primary.revision).hasMatch());
        }
    }
}

TEST(ModelEndpoints, AddressesArePathsBelowTheHubHost) {
    const QString rev = ExpectedModelHashes::parakeetRevision;
    struct Row {
        QUrl actual;
        QString expected;
    };
    // A host argument replaces only the host and port. Both Whisper rows share the path
    // /ggerganov/whisper.cpp/resolve/main/ggml-large-v3.bin, which lets a local server stand in
    // for the hub. The row with Decoder/weights/weight.bin shows that slashes within a file path
    // survive as they are.
    const Row rows[] = {
        {ModelEndpoints::ParakeetTdtV3::file(ExpectedModelHashes::parakeetModelFileName, rev),
         "https://huggingface.co/ggml-org/parakeet-GGUF/resolve/" + rev +
             "/ggml-parakeet-tdt-0.6b-v3-q8_0.bin"},
        {ModelEndpoints::ParakeetTdtV3::file(QStringLiteral("Decoder/weights/weight.bin"), rev),
         ModelEndpoints::ParakeetTdtV3::base().toString() + "/" + rev + "/Decoder/weights/weight.bin"},
        {ModelEndpoints::primary(CatalogueModel::whisperLargeV3, QStringLiteral("127.0.0.1:8443")),
         "https://127.0.0.1:8443/ggerganov/whisper.cpp/resolve/main/ggml-large-v3.bin"},
        {ModelEndpoints::primary(CatalogueModel::whisperLargeV3),
         "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3.bin"},
        {ModelEndpoints::primary(CatalogueModel::sileroVad),
         "https://huggingface.co/ggml-org/whisper-vad/resolve/main/ggml-silero-v6.2.0.bin"},
        {ModelEndpoints::primary(CatalogueModel::qwen3_4b),
         "https://huggingface.co/bartowski/Qwen_Qwen3-4B-Instruct-2507-GGUF/resolve/"
         "ae44f08e1392f39c0e474af10c3ff8355c8b6688/Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf"},
        {*ModelEndpoints::fallback(CatalogueModel::qwen3_4b),
         "https://huggingface.co/bartowski/Qwen_Qwen3-4B-Instruct-2507-GGUF/resolve/main/"
         "Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf"},
        {ModelEndpoints::primary(CatalogueModel::gemma4_26b, QStringLiteral("127.0.0.1:8443")),
         "https://127.0.0.1:8443/unsloth/gemma-4-26B-A4B-it-GGUF/resolve/"
         "b68961b3c96e42475123a39fe3f8aa149163cf8b/"
         "gemma-4-26B-A4B-it-UD-Q3_K_M.gguf"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.actual.toString(), row.expected);
    }
    // A model without a second source yields no value rather than an empty address.
    EXPECT_FALSE(ModelEndpoints::fallback(CatalogueModel::gemma4_26b));
    EXPECT_FALSE(ModelEndpoints::fallback(CatalogueModel::whisperLargeV3));
}

// What each hub address is known to serve. A download is accepted only when
// the bytes match the row's digest, and a mismatch never tries the fallback,
// so an address that serves another build costs a full download that is
// thrown away on every retry. Gemma's digest is not pinned (empty).
struct PublishedFile {
    // The complete address, matched character for character, so a change of revision or file name
    // needs a row of its own.
    const char* url;
    std::int64_t size;
    const char* sha256;
};
// The two bartowski rows carry the same size and digest, so the pinned commit and main are
// interchangeable as primary and fallback. The lmstudio-community build is 288 bytes smaller and
// has another digest, so it could not replace either.
const PublishedFile kPublished[] = {
    {"https://huggingface.co/ggml-org/parakeet-GGUF/resolve/35156454d1a39de06863303dd209fd2bed6ee079/"
     "ggml-parakeet-tdt-0.6b-v3-q8_0.bin",
     668757119, "4d64e9e96c2792186d072fde0034df0ad670cf680a2f53069052ead827fd600e"},
    {"https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3.bin", 3095033483,
     "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2"},
    {"https://huggingface.co/ggml-org/whisper-vad/resolve/main/ggml-silero-v6.2.0.bin", 885098,
     "2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987"},
    {"https://huggingface.co/bartowski/Qwen_Qwen3-4B-Instruct-2507-GGUF/resolve/"
     "ae44f08e1392f39c0e474af10c3ff8355c8b6688/Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
     2497280736, "2fde00ce69dd4899c70d020845e2638353015bba0fdf161b3eb965f2bca4464e"},
    {"https://huggingface.co/bartowski/Qwen_Qwen3-4B-Instruct-2507-GGUF/resolve/main/"
     "Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
     2497280736, "2fde00ce69dd4899c70d020845e2638353015bba0fdf161b3eb965f2bca4464e"},
    // Another build under the catalogue's file name: never an address of ours.
    {"https://huggingface.co/lmstudio-community/Qwen3-4B-Instruct-2507-GGUF/resolve/main/"
     "Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
     2497280448, "8cdb57cbb880d313736a9bc4e3d3d2485f145b5e19cf33783746e753e82641fc"},
    {"https://huggingface.co/unsloth/gemma-4-26B-A4B-it-GGUF/resolve/"
     "b68961b3c96e42475123a39fe3f8aa149163cf8b/"
     "gemma-4-26B-A4B-it-UD-Q3_K_M.gguf",
     12526284096, ""},
};

TEST(ModelCatalogue, EveryAddressOfARowServesThatRowsSizeAndDigest) {
    int checked = 0;
    for (const CatalogueEntry& entry : ModelCatalogue::entries()) {
        // The fallback is held to the same size and digest as the primary, because the entry has
        // only one set of pins for both.
        std::vector<CatalogueSource> sources{entry.primary};
        if (entry.fallback) {
            sources.push_back(*entry.fallback);
        }
        for (const CatalogueSource& source : sources) {
            for (const auto& file : entry.files) {
                // A bundle's files are fetched under their own manifest paths.
                const QString path = source.remotePath.isEmpty() ? file.path : source.remotePath;
                // The name at the source can differ from the name on disk. Qwen's address ends in
                // Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf, while the catalogue stores it as
                // Qwen3-4B-Instruct-2507-Q4_K_M.gguf.
                const QString url = ModelEndpoints::resolve(source, source.revision, path).toString();
                SCOPED_TRACE(url.toStdString());
                const auto published = std::find_if(std::begin(kPublished), std::end(kPublished),
                                                    [&](const PublishedFile& p) { return url == p.url; });
                // Must end the test on an unknown address, because the lines below read through
                // this pointer.
                ASSERT_NE(published, std::end(kPublished)) << "an address nobody has checked";
                EXPECT_EQ(file.size, published->size);
                EXPECT_EQ(file.sha256, QString::fromLatin1(published->sha256));
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 6); // five rows, Qwen with its fallback
}

TEST(ModelDownloadProgress, EstimatedClampsTheFractionAndTruncates) {
    struct Row {
        double fraction;
        std::int64_t bytes;
    };
    // Half of 1063425 is 531712.5 and becomes 531712, so bytes are cut off, not rounded. Fractions
    // below 0 or above 1 are clamped first, and NaN, which no ordinary comparison would catch,
    // counts as 0.
    const Row rows[] = {{0.5, 531712}, {-0.2, 0}, {1.7, 1063425}, {1.0, 1063425}, {std::nan(""), 0}};
    for (const Row& row : rows) {
        const ModelDownloadProgress progress =
            ModelDownloadProgress::estimated(row.fraction, 1063425, QStringLiteral("Silero-VAD-Bundle"));
        EXPECT_EQ(progress.bytesDownloaded, row.bytes) << row.fraction;
        EXPECT_EQ(progress.totalBytes, 1063425);
        EXPECT_EQ(progress.fileLabel, QStringLiteral("Silero-VAD-Bundle"));
        EXPECT_EQ(progress.bytesPerSecond, 0);
        // An estimate carries no speed, so no remaining time can be derived from it.
        EXPECT_FALSE(progress.etaSeconds);
    }
}

TEST(ModelDownloadProgress, FractionCompletedStaysWithinZeroAndOne) {
    struct Row {
        std::int64_t bytes;
        std::int64_t total;
        double fraction;
    };
    // A total of zero or less gives 0 instead of a division. With a real total the quotient is
    // clamped: 150 of 100 gives 1, and -20 of 100 gives 0.
    const Row rows[] = {{10, 0, 0}, {5, -3, 0}, {150, 100, 1}, {-20, 100, 0}, {25, 100, 0.25}};
    for (const Row& row : rows) {
        ModelDownloadProgress progress;
        progress.bytesDownloaded = row.bytes;
        progress.totalBytes = row.total;
        EXPECT_DOUBLE_EQ(progress.fractionCompleted(), row.fraction) << row.bytes << "/" << row.total;
    }
}

TEST(ModelDownloadError, TransientCasesAndEquality) {
    struct Row {
        ModelDownloadError error;
        bool transient;
    };
    // The HTTP rows mark the edges of the transient range: 500 and 599 are inside, 404 and 600
    // outside. Timeouts and I/O errors are transient as well, whereas a wrong digest, a failed
    // unzip, being offline and a cancel are not.
    const Row rows[] = {
        {ModelDownloadError::networkTimeout(60), true},
        {ModelDownloadError::httpError(500, "f"), true},
        {ModelDownloadError::httpError(599, "f"), true},
        {ModelDownloadError::httpError(404, "f"), false},
        {ModelDownloadError::httpError(600, "f"), false},
        {ModelDownloadError::ioError("disk"), true},
        {ModelDownloadError::hashMismatch("a", "b", "f"), false},
        {ModelDownloadError::unzipFailed("x"), false},
        {ModelDownloadError::offline(), false},
        {ModelDownloadError::cancelled(), false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.error.isTransient(), row.transient) << row.error.description().toStdString();
    }
    // Equality covers the kind and its details. The same status for another file differs, and so
    // do two kinds that carry the same text.
    EXPECT_EQ(ModelDownloadError::httpError(503, "a"), ModelDownloadError::httpError(503, "a"));
    EXPECT_NE(ModelDownloadError::httpError(503, "a"), ModelDownloadError::httpError(503, "b"));
    EXPECT_NE(ModelDownloadError::ioError("x"), ModelDownloadError::unzipFailed("x"));
    EXPECT_NE(ModelDownloadState::verifying("a"), ModelDownloadState::paused(0, "a"));
    // States compare the error inside them too, down to the one digest that differs here.
    EXPECT_NE(ModelDownloadState::failed(ModelDownloadError::hashMismatch("a", "b", "f")),
              ModelDownloadState::failed(ModelDownloadError::hashMismatch("a", "c", "f")));
}

} // namespace
} // namespace wf
