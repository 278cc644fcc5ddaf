/*
 * Downloads the files of a pinned manifest one after another into a staging folder and moves them
 * to the destination only once the last has arrived. Each file goes through the streaming helper
 * with its own size and digest, and its byte counts are added to those of the finished files to
 * report progress for the bundle as a whole. Failures after staging exists pass through one path
 * that deletes the folder, so an interrupted run starts again from the first file.
 */
#include "Models/ParakeetModelLoader.h"

#include "Logging/AppLog.h"
#include "Models/ModelCatalogue.h"
#include "Models/ModelStagingFolders.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace wf {
namespace {

const QString kProgressLabel = QStringLiteral("parakeet-tdt-0.6b-v3");

// A failed cleanup is only logged, so it changes neither the success nor the error that the
// download returns.
void removeStaging(const QString& staging) {
    if (!QDir(staging).removeRecursively()) {
        AppLog::emit(AppLog::Category::transcribe, AppLog::Level::notice,
                     QStringLiteral("parakeet staging cleanup failed"),
                     QStringLiteral("parakeet.download.staging.cleanup.fail"), {}, std::nullopt, {},
                     QStringLiteral("could not remove ") + staging);
    }
}

} // namespace

LiveParakeetModelLoader::LiveParakeetModelLoader(Config config)
    : config_(std::move(config)) {
    // `download` calls the clock without a check, and the same options go on to the streaming
    // helper, so a default is set once here.
    if (!config_.options.clock) {
        config_.options.clock = [] { return std::chrono::steady_clock::now(); };
    }
}

LiveParakeetModelLoader::Config LiveParakeetModelLoader::applicationConfig() {
    Config config;
    config.files = ExpectedModelHashes::parakeetManifest();
    config.revision = ExpectedModelHashes::parakeetRevision;
    config.host = ModelCatalogue::hubHost();
    return config;
}

// The rate is the average since the start, not the current speed: 300 of 1000 bytes after 2 s give
// 150 bytes per second and about 4.7 s left.
ModelDownloadProgress LiveParakeetModelLoader::progress(std::int64_t bytes, std::int64_t total,
                                                        std::chrono::steady_clock::duration elapsed) {
    ModelDownloadProgress value;
    value.fileLabel = kProgressLabel;
    value.bytesDownloaded = bytes;
    value.totalBytes = total;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // Up to half a second the rate stays 0 and the remaining time absent, because so short a span
    // would give erratic values.
    if (seconds > 0.5) {
        value.bytesPerSecond = static_cast<double>(bytes) / seconds;
        // With no bytes yet the rate is 0, and dividing by it must be avoided.
        if (value.bytesPerSecond > 0) {
            // The lower bound of 0 keeps the remaining time from going negative if more bytes than
            // `total` are reported.
            value.etaSeconds =
                static_cast<double>(std::max<std::int64_t>(total - bytes, 0)) / value.bytesPerSecond;
        }
    }
    return value;
}

DownloadResult LiveParakeetModelLoader::download(const QString& destination, const OnProgress& onProgress,
                                                 std::stop_token stop) const {
    // Staging sits beside the destination, so the final moves normally stay on one file system and
    // need no copying.
    const QString parent = QFileInfo(destination).absolutePath();
    const auto staging =
        ModelStagingFolders::create(parent, QString::fromLatin1(ModelStagingFolders::kParakeetPrefix));
    if (!staging) {
        return std::unexpected(DownloadFailure::file(staging.error()));
    }
    const auto clock = config_.options.clock;
    const auto started = clock();
    // The sum of the pinned sizes is known before the first request, so the total stays constant
    // throughout the run.
    std::int64_t total = 0;
    for (const auto& file : config_.files) {
        total += file.size;
    }
    AppLog::emit(AppLog::Category::transcribe, AppLog::Level::info, QStringLiteral("parakeet download start"),
                 QStringLiteral("parakeet.download.start"),
                 {{QStringLiteral("revision"), config_.revision.left(12)},
                  {QStringLiteral("files"), QString::number(config_.files.size())},
                  {QStringLiteral("bytes"), QString::number(total)}});
    // Error returns from here on must use this, or the staging folder would be left behind.
    const auto fail = [&](const DownloadFailure& failure) -> DownloadResult {
        removeStaging(*staging);
        return std::unexpected(failure);
    };
    const auto report = [&](std::int64_t bytes) {
        if (onProgress) {
            onProgress(progress(bytes, total, clock() - started));
        }
    };

    // Sum of the sizes of finished files, the base for the next file's progress.
    std::int64_t completed = 0;
    for (const auto& entry : config_.files) {
        // Catches a stop requested between two files; during a transfer the helper has the same
        // token.
        if (stop.stop_requested()) {
            return fail(DownloadFailure::download(ModelDownloadError::cancelled()));
        }
        const QString finalPath = QDir(*staging).filePath(entry.path);
        // A manifest path may contain subfolders, which must exist in staging before the file is
        // written.
        if (!QDir().mkpath(QFileInfo(finalPath).absolutePath())) {
            return fail(
                DownloadFailure::file(QStringLiteral("could not create the folder of ") + entry.path));
        }
        ModelFileDownload file;
        file.url = ModelEndpoints::ParakeetTdtV3::file(entry.path, config_.revision, config_.host);
        file.finalPath = finalPath;
        file.expectedSize = entry.size;
        file.sha256 = entry.sha256;
        file.fileLabel = entry.path;
        const DownloadResult fetched = StreamingDownloadHelper::download(
            file, config_.options,
            [&](const ModelDownloadState& state) {
                // Other states describe a single file, so they are not passed on; a file's own
                // verifying or completed must not look like the bundle's.
                if (state.kind == ModelDownloadState::Kind::downloading) {
                    // With files of 100 and 50 bytes, 20 bytes into the second are reported as 120
                    // of 150.
                    report(completed + state.progress.bytesDownloaded);
                }
            },
            stop);
        if (!fetched) {
            return fail(fetched.error());
        }
        // Adding the pinned size and reporting again puts progress exactly on the file boundary,
        // whatever the helper reported last.
        completed += entry.size;
        report(completed);
    }

    if (const DownloadResult moved = moveIntoPlace(*staging, destination); !moved) {
        return fail(moved.error());
    }
    AppLog::emit(AppLog::Category::transcribe, AppLog::Level::info, QStringLiteral("parakeet download ok"),
                 QStringLiteral("parakeet.download.ok"),
                 {{QStringLiteral("revision"), config_.revision.left(12)}},
                 std::chrono::duration_cast<std::chrono::milliseconds>(clock() - started).count());
    // The items have been moved out by now, so this removes just the emptied folder.
    removeStaging(*staging);
    return {};
}

// Replaces items by top-level name: a folder in staging takes the place of the whole folder of
// that name, and other items in the destination stay. The first error ends the loop, with items
// already moved remaining in the destination.
DownloadResult LiveParakeetModelLoader::moveIntoPlace(const QString& staging,
                                                      const QString& destination) const {
    if (!QDir().mkpath(destination)) {
        return std::unexpected(DownloadFailure::file(QStringLiteral("could not create ") + destination));
    }
    const QDir from(staging);
    // Hidden and system entries are listed too, so that nothing fetched is left in staging and
    // deleted with it.
    const QStringList items =
        from.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : items) {
        const QString target = QDir(destination).filePath(name);
        const QFileInfo existing(target);
        // `exists` follows links and is false for a dangling one, which would still occupy the
        // name; `isSymLink` catches that case.
        if (existing.exists() || existing.isSymLink()) {
            // A link to a folder is removed as a link. Recursive removal is kept for real folders,
            // so the contents behind a link are not touched.
            const bool removed = existing.isDir() && !existing.isSymLink() ? QDir(target).removeRecursively()
                                                                           : QFile::remove(target);
            if (!removed) {
                return std::unexpected(DownloadFailure::file(QStringLiteral("could not remove ") + target));
            }
        }
        // The target has to be cleared beforehand because Qt's rename does not overwrite an
        // existing item.
        if (!QDir().rename(from.filePath(name), target)) {
            return std::unexpected(DownloadFailure::file(QStringLiteral("could not move ") + name));
        }
    }
    return {};
}

} // namespace wf
