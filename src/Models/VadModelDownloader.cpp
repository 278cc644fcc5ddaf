/*
 * Fetches the single voice-activity model file into a staging folder beside the model folder,
 * moves it into place and records the installed bundle in the inventory. start() gives runFlow()
 * two callbacks: one runs the loader and turns its fractions into progress states on the stream,
 * the other hashes the model folder. The inventory entry and the completed state depend on
 * runFlow() handing back a digest. The loader removes its staging folder after success and after a
 * failed step alike.
 */
#include "Models/VadModelDownloader.h"

#include "Models/ModelCatalogue.h"
#include "Models/ModelInventoryStore.h"
#include "Models/ModelStagingFolders.h"
#include "Models/ParakeetModelDownloader.h"

#include <QDir>
#include <QFileInfo>

namespace wf {

LiveVadModelLoader::LiveVadModelLoader(Config config)
    : config_(std::move(config)) {}

LiveVadModelLoader::Config LiveVadModelLoader::applicationConfig() {
    Config config;
    config.file = ModelCatalogue::entry(CatalogueModel::sileroVad).files.front();
    config.url = ModelEndpoints::primary(CatalogueModel::sileroVad);
    return config;
}

DownloadResult LiveVadModelLoader::fetch(const QString& staging, const OnFraction& progress,
                                         std::stop_token stop) const {
    ModelFileDownload file;
    file.url = config_.url;
    // The transfer writes inside the staging folder, so a model that is already installed stays
    // untouched while the download runs.
    file.finalPath = QDir(staging).filePath(config_.file.path);
    file.expectedSize = config_.file.size;
    file.sha256 = config_.file.sha256;
    file.fileLabel = config_.file.path;
    return StreamingDownloadHelper::download(
        file, config_.options,
        [&](const ModelDownloadState& state) {
            // Other kinds of state carry no fraction for the caller. An empty `progress` is
            // allowed, and calling it unchecked would throw std::bad_function_call.
            if (state.kind == ModelDownloadState::Kind::downloading && progress) {
                progress(state.progress.fractionCompleted());
            }
        },
        stop);
}

DownloadResult LiveVadModelLoader::download(const QString& destination, const OnFraction& progress,
                                            std::stop_token stop) const {
    // Staging sits in the destination's parent folder, so both normally share a file system and
    // the rename further down moves a name instead of copying data.
    const auto staging = ModelStagingFolders::create(QFileInfo(destination).absolutePath(),
                                                     QString::fromLatin1(ModelStagingFolders::kVadPrefix));
    if (!staging) {
        return std::unexpected(DownloadFailure::file(staging.error()));
    }
    // Failures from here on leave through this helper, so the staging folder goes away before the
    // error is returned.
    const auto fail = [&](const DownloadFailure& failure) -> DownloadResult {
        QDir(*staging).removeRecursively();
        return std::unexpected(failure);
    };
    const DownloadResult fetched =
        config_.transfer ? config_.transfer(*staging, progress, stop) : fetch(*staging, progress, stop);
    if (!fetched) {
        return fail(fetched.error());
    }
    const QString source = QDir(*staging).filePath(config_.file.path);
    // A replaced transfer can report success without having written the file; the rename would
    // then fail with a less telling message.
    if (!QFileInfo::exists(source)) {
        return fail(DownloadFailure::download(
            ModelDownloadError::ioError(QStringLiteral("VAD bundle missing after download at ") + source)));
    }
    const QString target = QDir(destination).filePath(config_.file.path);
    // QDir::rename() does not overwrite an existing file, so an earlier model has to be gone
    // first.
    QFile::remove(target);
    // mkpath() also succeeds when the folder exists, and it must run before the rename that needs
    // the folder.
    if (!QDir().mkpath(destination) || !QDir().rename(source, target)) {
        return fail(DownloadFailure::file(QStringLiteral("could not move the model into ") + destination));
    }
    QDir(*staging).removeRecursively();
    return {};
}

VadModelDownloader::VadModelDownloader(Config config)
    : config_(std::move(config)) {
    if (!config_.clock) {
        config_.clock = [] { return QDateTime::currentDateTimeUtc(); };
    }
}

VadModelDownloader::Config VadModelDownloader::applicationConfig(const QString& cacheDir,
                                                                 ModelInventoryStore* inventory) {
    Config config;
    config.cacheDir = cacheDir;
    config.loader = std::make_shared<LiveVadModelLoader>(LiveVadModelLoader::applicationConfig());
    config.inventory = inventory;
    // The catalogue entry must carry a bundle digest, because the optional is read without a
    // check.
    config.expectedBundleHash = *ModelCatalogue::entry(CatalogueModel::sileroVad).bundleSHA256;
    return config;
}

void VadModelDownloader::start() {
    // Taken as local copies so that the callbacks hold their own share of stream and loader and do
    // not reach back into this object.
    const auto stream = state();
    const std::shared_ptr<const VadModelLoader> loader = config_.loader;
    const QString cacheDir = config_.cacheDir;
    const std::int64_t approx = config_.approxBundleBytes;
    const std::optional<QString> digest = runFlow(
        cacheDir, QStringLiteral("Silero-VAD-Bundle"), config_.expectedBundleHash,
        [loader, cacheDir, stream, approx](std::stop_token stop) {
            return loader->download(
                cacheDir,
                [stream, approx](double fraction) {
                    stream->yield(ModelDownloadState::downloading(ModelDownloadProgress::estimated(
                        fraction, approx, QStringLiteral("silero-vad-unified-256ms-v6.0.0"))));
                },
                stop);
        },
        [cacheDir] { return ParakeetModelDownloader::computeBundleHash(cacheDir, {}); });
    // Without a digest nothing is recorded and no completed state is sent from here.
    if (digest) {
        if (config_.inventory) {
            const QDateTime now = config_.clock();
            config_.inventory->updateVadEntry([&](ModelInventoryEntry& entry) {
                entry.verified = true;
                entry.pinnedHash = *digest;
                entry.installedAt = now;
            });
        }
        // Sent after the inventory update, so whoever reacts to completion does not read the entry
        // before it was written.
        yield(ModelDownloadState::completed());
    }
    finish();
}

} // namespace wf
