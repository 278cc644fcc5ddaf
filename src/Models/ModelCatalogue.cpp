/*
 * Holds the compiled-in table of downloadable models and turns its rows into https download
 * addresses. The table is built once, on first use, and only read afterwards. The address builders
 * look a row up by its enum value and pass its account, repository, revision and path to one
 * joining function. Single-file models go through the primary and fallback builders, while the
 * files of the Parakeet bundle are addressed one by one under their manifest paths.
 */
#include "Models/ModelCatalogue.h"

#include <QStringList>

namespace wf {
namespace {

// Publishing accounts on the hub.
const QString kParakeetAccount = QStringLiteral("ggml-org");
const QString kWhisperAccount = QStringLiteral("ggerganov");
const QString kVadAccount = QStringLiteral("ggml-org");
// The pinned Qwen build is published by this account only: the address at its
// pinned commit is the primary, the same repository's "main" the fallback.
const QString kQwenAccount = QStringLiteral("bartowski");
const QString kQwenRepository = QStringLiteral("Qwen_Qwen3-4B-Instruct-2507-GGUF");
const QString kQwenRevision = QStringLiteral("ae44f08e1392f39c0e474af10c3ff8355c8b6688");
// The remote name starts with "Qwen_" while the installed name in makeEntries() does not, so the
// two are kept apart and must not be swapped.
const QString kQwenRemoteFile = QStringLiteral("Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf");
const QString kGemmaAccount = QStringLiteral("unsloth");

// A branch can move to newer commits, unlike the pinned revisions. A file replaced there would no
// longer match the size and digest in its row.
const QString kMain = QStringLiteral("main");

// Rows are filled by position, so the values must follow the field order of CatalogueEntry.
// Swapping neighbours of the same type, such as display name and folder, would still compile.
std::vector<CatalogueEntry> makeEntries() {
    using ExpectedModelHashes::ManifestFile;
    const QString qwenFile = QStringLiteral("Qwen3-4B-Instruct-2507-Q4_K_M.gguf");
    const QString gemmaFile = QStringLiteral("gemma-4-26B-A4B-it-UD-Q3_K_M.gguf");
    const QString vadFile = QStringLiteral("ggml-silero-v6.2.0.bin");
    // Has to stay equal to ModelCacheLocator::kWhisperFileName, which spells the name out
    // separately; otherwise the locator would look for a file under another name than the one
    // listed here.
    const QString whisperFile = QStringLiteral("ggml-large-v3.bin");
    return {
        {CatalogueModel::parakeetTdtV3,
         QStringLiteral("Parakeet TDT v3"),
         QStringLiteral("parakeet-tdt-0.6b-v3"),
         ExpectedModelHashes::parakeetManifest(),
         ExpectedModelHashes::parakeetBundleSHA256,
         ExpectedModelHashes::parakeetTopLevelEntries(),
         {kParakeetAccount, QStringLiteral("parakeet-GGUF"), ExpectedModelHashes::parakeetRevision, {}},
         std::nullopt},
        {CatalogueModel::whisperLargeV3,
         QStringLiteral("Whisper Large v3"),
         QStringLiteral("whisper-large-v3"),
         {{whisperFile, 3095033483,
           QStringLiteral("64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2")}},
         std::nullopt,
         {},
         {kWhisperAccount, QStringLiteral("whisper.cpp"), kMain, whisperFile},
         std::nullopt},
        {CatalogueModel::sileroVad,
         QStringLiteral("Silero VAD"),
         QStringLiteral("silero-vad"),
         {{vadFile, 885098,
           QStringLiteral("2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987")}},
         QStringLiteral("00e126e50d8bd60e9fed0da587c7618d7814c057bb524103a2fc43ec41354a48"),
         {},
         {kVadAccount, QStringLiteral("whisper-vad"), kMain, vadFile},
         std::nullopt},
        {CatalogueModel::qwen3_4b,
         {},
         QStringLiteral("qwen3-4b-instruct-2507"),
         {{qwenFile, 2497280736,
           QStringLiteral("2fde00ce69dd4899c70d020845e2638353015bba0fdf161b3eb965f2bca4464e")}},
         std::nullopt,
         {},
         {kQwenAccount, kQwenRepository, kQwenRevision, kQwenRemoteFile},
         CatalogueSource{kQwenAccount, kQwenRepository, kMain, kQwenRemoteFile}},
        {CatalogueModel::gemma4_26b,
         {},
         QStringLiteral("gemma-4-26b-a4b-it"),
         {{gemmaFile, 12526284096, {}}},
         std::nullopt,
         {},
         {kGemmaAccount, QStringLiteral("gemma-4-26B-A4B-it-GGUF"),
          QStringLiteral("b68961b3c96e42475123a39fe3f8aa149163cf8b"), gemmaFile},
         std::nullopt},
    };
}

} // namespace

QString ModelCatalogue::hubHost() {
    return QStringLiteral("huggingface.co");
}

// C++ initialises a function-local static once even when threads race for the first call. The
// table never changes afterwards, so references into it stay valid while the program runs.
const std::vector<CatalogueEntry>& ModelCatalogue::entries() {
    static const std::vector<CatalogueEntry> table = makeEntries();
    return table;
}

// A new enum value needs its own row in makeEntries(), because a failed search answers with the
// first row, which is Parakeet's.
const CatalogueEntry& ModelCatalogue::entry(CatalogueModel model) {
    for (const CatalogueEntry& entry : entries()) {
        if (entry.model == model) {
            return entry;
        }
    }
    // Every model has a row; the table test holds that.
    return entries().front();
}

namespace ModelEndpoints {

// Takes only the account and repository from `source`; its own revision and remotePath are ignored
// in favour of the arguments. The Whisper row gives the path
// "/ggerganov/whisper.cpp/resolve/main/ggml-large-v3.bin".
QUrl resolve(const CatalogueSource& source, const QString& revision, const QString& path,
             const QString& host) {
    QStringList segments{source.account, source.repository, QStringLiteral("resolve"), revision};
    // Leading, trailing and doubled slashes add no empty segments: "a//b/" yields "a" and "b". An
    // empty path ends the address at the revision.
    segments += path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // The authority may include a port, which setHost() would not accept.
    url.setAuthority(host);
    url.setPath(QLatin1Char('/') + segments.join(QLatin1Char('/')));
    return url;
}

QUrl primary(CatalogueModel model, const QString& host) {
    const CatalogueEntry& entry = ModelCatalogue::entry(model);
    return resolve(entry.primary, entry.primary.revision, entry.primary.remotePath, host);
}

// Only the Qwen row has a fallback, so every other model yields nullopt.
std::optional<QUrl> fallback(CatalogueModel model, const QString& host) {
    const CatalogueEntry& entry = ModelCatalogue::entry(model);
    if (!entry.fallback) {
        return std::nullopt;
    }
    return resolve(*entry.fallback, entry.fallback->revision, entry.fallback->remotePath, host);
}

namespace ParakeetTdtV3 {

QUrl base(const QString& host) {
    const CatalogueSource& source = ModelCatalogue::entry(CatalogueModel::parakeetTdtV3).primary;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setAuthority(host);
    url.setPath(QStringLiteral("/%1/%2/resolve").arg(source.account, source.repository));
    return url;
}

QUrl file(const QString& path, const QString& revision, const QString& host) {
    return resolve(ModelCatalogue::entry(CatalogueModel::parakeetTdtV3).primary, revision, path, host);
}

} // namespace ParakeetTdtV3
} // namespace ModelEndpoints
} // namespace wf
