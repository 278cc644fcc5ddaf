/*
 * Decides whether a model file is already good and otherwise fetches it from a primary address,
 * then from a fallback if the failure suggests another server may do better. fetch() drives the
 * sequence: folder, installed check, free space, then downloadFrom() for each address it tries.
 * Streaming is left to StreamingDownloadHelper; without a pinned digest, acceptUnpinned() is
 * plugged in as the install step. The stop source is shared with cancel() and is not renewed, so a
 * stopped instance stays stopped.
 */
#include "Models/LayerThreeModelDownloader.h"

#include "Logging/AppLog.h"
#include "Models/ModelFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace wf {
namespace {

const QByteArray kGGUFMagic = QByteArrayLiteral("GGUF");

// A file that cannot be opened or is shorter than the magic yields false, since the bytes read
// then differ.
bool hasGGUFMagic(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(kGGUFMagic.size()) == kGGUFMagic;
}

} // namespace

LayerThreeModelDownloader::LayerThreeModelDownloader(Config config)
    : config_(std::move(config)) {
    // The order matters: this default is filled in first and then handed to the transfer options,
    // so an injected probe governs both checks unless the options bring their own.
    if (!config_.freeSpace) {
        config_.freeSpace = &StreamingDownloadHelper::systemFreeSpace;
    }
    if (!config_.options.freeSpace) {
        config_.options.freeSpace = config_.freeSpace;
    }
}

LayerThreeModelDownloader::Config LayerThreeModelDownloader::applicationConfig(CatalogueModel model,
                                                                               const QString& modelsRoot,
                                                                               const QString& host) {
    // Takes the first file of the entry alone, so the entry must list at least one.
    const CatalogueEntry& entry = ModelCatalogue::entry(model);
    Config config;
    config.cacheDir = QDir(modelsRoot).filePath(entry.folder);
    config.fileName = entry.files.front().path;
    config.hash = {entry.files.front().sha256, entry.files.front().size};
    config.urls = {ModelEndpoints::primary(model, host), ModelEndpoints::fallback(model, host)};
    return config;
}

bool LayerThreeModelDownloader::shouldFallback(const ModelDownloadError& error) {
    using Kind = ModelDownloadError::Kind;
    switch (error.kind) {
    case Kind::networkTimeout:
    case Kind::httpError:
    case Kind::offline:
    case Kind::connectionLost:
    case Kind::tooLarge:
    case Kind::insecureRedirect:
    case Kind::tooManyRedirects:
        return true;
    // A mismatch ends the run as well: a file from the primary that is rejected for its size is
    // not requested again from the fallback.
    case Kind::hashMismatch:
    case Kind::ioError:
    case Kind::unzipFailed:
    case Kind::cancelled:
    case Kind::diskFull:
        break;
    }
    return false;
}

bool LayerThreeModelDownloader::isInstalled(const QString& finalPath) const {
    const QFileInfo info(finalPath);
    if (!info.isFile()) {
        return false;
    }
    if (config_.hash.sha256.isEmpty()) {
        return info.size() == config_.hash.sizeBytes && hasGGUFMagic(finalPath);
    }
    // Reads the whole file, which takes time for a large model. A file that cannot be read counts
    // as not installed and leads to a download, not to an error. The comparison is case-sensitive.
    const auto digest = StreamingDownloadHelper::sha256(finalPath);
    return digest && *digest == config_.hash.sha256;
}

DownloadResult LayerThreeModelDownloader::acceptUnpinned(const QString& tmpPath,
                                                         const QString& finalPath) const {
    const QFileInfo info(tmpPath);
    // The rejected partial file is deleted, otherwise the next attempt would resume from bytes
    // already known to be wrong.
    if (info.size() != config_.hash.sizeBytes || !hasGGUFMagic(tmpPath)) {
        QFile::remove(tmpPath);
        return std::unexpected(
            DownloadFailure::download(ModelDownloadError::hashMismatch({}, {}, config_.fileName)));
    }
    // The digest decides nothing here and serves the log entry, yet a file that cannot be read
    // back is not installed.
    const auto digest = StreamingDownloadHelper::sha256(tmpPath);
    if (!digest) {
        return std::unexpected(DownloadFailure::file(digest.error()));
    }
    AppLog::emit(AppLog::Category::postprocess, AppLog::Level::notice,
                 QStringLiteral("layer3 gguf accepted by size and magic (no pinned digest) sha256=%1 file=%2")
                     .arg(*digest, config_.fileName),
                 QStringLiteral("layer3.gguf.unpinned"),
                 {{QStringLiteral("file"), config_.fileName}, {QStringLiteral("sha256"), *digest}});
    if (const auto replaced = StreamingDownloadHelper::atomicReplace(finalPath, tmpPath); !replaced) {
        return std::unexpected(DownloadFailure::file(replaced.error()));
    }
    return {};
}

DownloadResult LayerThreeModelDownloader::downloadFrom(const QUrl& url, const QString& finalPath,
                                                       const std::stop_token& stop) {
    ModelFileDownload file;
    file.url = url;
    file.finalPath = finalPath;
    file.expectedSize = config_.hash.sizeBytes;
    file.sha256 = config_.hash.sha256;
    file.fileLabel = config_.fileName;
    if (config_.hash.sha256.isEmpty()) {
        file.install = [this](const QString& tmpPath, const QString& target) {
            return acceptUnpinned(tmpPath, target);
        };
    }
    return StreamingDownloadHelper::download(
        file, config_.options,
        [this](const ModelDownloadState& state) {
            // Passes on progress alone; the helper's other states end here, and the outcome
            // reaches the caller through the return value.
            if (state.kind == ModelDownloadState::Kind::downloading && config_.onProgress) {
                config_.onProgress(state.progress);
            }
        },
        stop);
}

std::expected<QString, DownloadFailure> LayerThreeModelDownloader::fetch() {
    // One instance serves one fetch: a cancel that came first is kept.
    const std::stop_token stop = transfer_.get_token();
    // Tested before the folder is created, so a cancel that came first leaves the disk untouched.
    if (stop.stop_requested()) {
        return std::unexpected(DownloadFailure::download(ModelDownloadError::cancelled()));
    }
    const std::expected<bool, QString> folder = ModelFolders::createForDownload(config_.cacheDir);
    if (!folder) {
        return std::unexpected(DownloadFailure::file(folder.error()));
    }
    // Failures after the folder step go through here, so a folder is not left behind empty. A
    // partial file keeps its folder, and with it the chance to resume.
    const auto fail = [&](const DownloadFailure& failure) -> std::expected<QString, DownloadFailure> {
        if (*folder) {
            ModelFolders::removeIfEmpty(config_.cacheDir);
        }
        return std::unexpected(failure);
    };
    const QString finalPath = QDir(config_.cacheDir).filePath(config_.fileName);
    // An installed, verified file needs no space: check it before the volume.
    if (isInstalled(finalPath)) {
        return finalPath;
    }
    // An unknown amount lets the download proceed. With 10 GiB free, 10737418240 is below
    // 16106127360 and the run ends with diskFull; exactly 15 GiB passes. A negative reading is
    // reported as 0.
    if (const auto available = config_.freeSpace(config_.cacheDir);
        available && *available < kRequiredFreeBytes) {
        return fail(DownloadFailure::download(
            ModelDownloadError::diskFull(kRequiredFreeBytes, std::max<std::int64_t>(*available, 0))));
    }

    DownloadResult primary = downloadFrom(config_.urls.primary, finalPath, stop);
    if (primary) {
        return finalPath;
    }
    const DownloadFailure& failure = primary.error();
    // Local file trouble has no error value and ends the run at once. The stop is tested again
    // because a cancel may arrive while the primary is failing, and no second transfer should
    // start then.
    if (!failure.error || !shouldFallback(*failure.error) || !config_.urls.fallback ||
        stop.stop_requested()) {
        return fail(failure);
    }
    DownloadResult fallback = downloadFrom(*config_.urls.fallback, finalPath, stop);
    if (!fallback) {
        // When both addresses fail, the caller learns the fallback's failure; the primary's is
        // dropped.
        return fail(fallback.error());
    }
    return finalPath;
}

// Returns at once; fetch() ends later, when the transfer notices the request.
void LayerThreeModelDownloader::cancel() {
    transfer_.request_stop();
}

} // namespace wf
