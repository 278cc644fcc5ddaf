/*
 * Runs one Parakeet bundle installation: the loader fetches the files, the bundle is reduced to a
 * single digest, and the flow is given the expected digest to go with it. Progress goes to the
 * state stream while the loader works. A digest returned by the flow is what leads to the
 * inventory record and the completed state; without one, `start` only closes the stream.
 */
#include "Models/ParakeetModelDownloader.h"

#include "Models/ExpectedModelHashes.h"
#include "Models/ModelInventoryStore.h"
#include "Models/StreamingDownloadHelper.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>

namespace wf {

ParakeetModelDownloader::ParakeetModelDownloader(Config config)
    : config_(std::move(config)) {
    // A missing clock is filled in here so that `start` can call it unchecked.
    if (!config_.clock) {
        config_.clock = [] { return QDateTime::currentDateTimeUtc(); };
    }
}

ParakeetModelDownloader::Config ParakeetModelDownloader::applicationConfig(const QString& cacheDir,
                                                                           ModelInventoryStore* inventory) {
    Config config;
    config.cacheDir = cacheDir;
    config.loader = std::make_shared<LiveParakeetModelLoader>(LiveParakeetModelLoader::applicationConfig());
    config.inventory = inventory;
    config.expectedBundleHash = ExpectedModelHashes::parakeetBundleSHA256;
    config.bundleEntries = ExpectedModelHashes::parakeetTopLevelEntries();
    return config;
}

void ParakeetModelDownloader::start() {
    const auto stream = state();
    const std::shared_ptr<const ParakeetModelLoader> loader = config_.loader;
    const QString cacheDir = config_.cacheDir;
    // The fetch step owns copies of the loader, folder and stream and does not touch this object,
    // whereas the hash step reads `config_` through `this`.
    const std::optional<QString> digest = runFlow(
        cacheDir, QStringLiteral("Parakeet-Bundle"), config_.expectedBundleHash,
        [loader, cacheDir, stream](std::stop_token stop) {
            return loader->download(
                cacheDir,
                [stream](const ModelDownloadProgress& progress) {
                    stream->yield(ModelDownloadState::downloading(progress));
                },
                stop);
        },
        [this] { return computeBundleHash(config_.cacheDir, config_.bundleEntries); });
    // The inventory is updated before completed is yielded, so a listener reacting to completed
    // runs after the update. `finish` is called on both paths.
    if (digest) {
        if (config_.inventory) {
            const QDateTime now = config_.clock();
            config_.inventory->updateEntry(LocalSTTEngine::parakeetTdtV3, [&](ModelInventoryEntry& entry) {
                entry.verified = true;
                entry.pinnedHash = *digest;
                entry.installedAt = now;
            });
        }
        yield(ModelDownloadState::completed());
    }
    finish();
}

std::expected<QString, QString>
ParakeetModelDownloader::computeBundleHash(const QString& folder, const QStringList& topLevelEntries) {
    const QFileInfo root(folder);
    // The iterator would simply find no files in a missing folder, and the hash of an empty text
    // would look like a valid digest; this check turns that into an error.
    if (!root.isDir() || !root.isReadable()) {
        return std::unexpected(QStringLiteral("could not enumerate ") + folder);
    }
    const QDir base(folder);
    QStringList lines;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Symbolic links are left out, so only files really stored in the folder count.
        if (!info.isFile() || info.isSymLink()) {
            continue;
        }
        // Paths relative to `folder` keep the digest independent of where the bundle is stored.
        const QString relative = base.relativeFilePath(path);
        if (relative == QLatin1String(".verified")) {
            continue;
        }
        // "a/b/c.bin" yields "a", so one listed entry covers everything below it. Files outside
        // the list are ignored, while a missing listed file drops its line and thereby changes the
        // digest.
        const QString first = relative.section(QLatin1Char('/'), 0, 0);
        if (!topLevelEntries.isEmpty() && !topLevelEntries.contains(first)) {
            continue;
        }
        const std::expected<QString, QString> digest = StreamingDownloadHelper::sha256(path);
        if (!digest) {
            return std::unexpected(digest.error());
        }
        lines << relative + QLatin1Char('\n') + *digest + QLatin1Char('\n');
    }
    // The iterator promises no order, so sorting is what makes equal contents give equal digests.
    std::sort(lines.begin(), lines.end());
    return QString::fromLatin1(
        QCryptographicHash::hash(lines.join(QString()).toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace wf
