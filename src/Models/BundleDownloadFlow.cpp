/*
 * Downloads a model bundle into a cache folder, checks its hash and marks the folder as verified.
 * The coordinator's runFlow wraps its mutex, stop source and state stream into Steps, and
 * BundleDownloadFlow::run goes through them in order: folder, transfer, hash, marker. A failure
 * ends in one failed state and an empty result; success returns the digest and yields no closing
 * state, which is left to the caller. cancel may come from another thread at any point, so
 * isCancelled_ and transfer_ are used under mutex_.
 */
#include "Models/BundleDownloadFlow.h"

#include "Foundation/AtomicFile.h"
#include "Models/ModelCacheLocator.h"
#include "Models/ModelDownloadLog.h"
#include "Models/ModelFolders.h"

#include <QDir>
#include <QFile>
#include <thread>

namespace wf {

std::optional<QString> BundleDownloadFlow::run(const QString& cacheDir, const QString& fileLabel,
                                               const QString& expectedHash, const Steps& steps) {
    const std::expected<bool, QString> folder = ModelFolders::createForDownload(cacheDir);
    // The folder is removed only if createForDownload returned true and nothing is left in it, so
    // partial files stay for a later attempt.
    const auto fail = [&](const ModelDownloadError& error) -> std::optional<QString> {
        if (folder && *folder) {
            ModelFolders::removeIfEmpty(cacheDir);
        }
        steps.yield(ModelDownloadState::failed(error));
        return std::nullopt;
    };
    if (!folder) {
        return fail(ModelDownloadError::ioError(QStringLiteral("createDirectory: ") + folder.error()));
    }

    // From here on the folder counts as unverified, whatever happens next.
    const QString marker = QDir(cacheDir).filePath(QString::fromLatin1(ModelCacheLocator::kVerifiedMarker));
    QFile::remove(marker);

    DownloadResult transferred;
    {
        // The thread writes `transferred` and this one reads it only after join, so it needs no
        // lock.
        std::jthread transfer(
            [&transferred, &steps](const std::stop_token& stop) { transferred = steps.download(stop); });
        if (steps.registerTask) {
            steps.registerTask(transfer.get_stop_source());
        }
        transfer.join();
    }
    if (steps.registerTask) {
        // Drops the stop source, so a later cancel has no finished transfer to stop.
        steps.registerTask(std::nullopt);
    }

    if (!transferred) {
        const DownloadFailure& failure = transferred.error();
        // Cancellation is checked first, because a stopped transfer may come back as a plain file
        // error. After a successful transfer the flag is not asked again.
        const bool cancelled = (steps.isCancelled && steps.isCancelled()) ||
                               (failure.error && failure.error->kind == ModelDownloadError::Kind::cancelled);
        if (cancelled) {
            return fail(ModelDownloadError::cancelled());
        }
        if (failure.error) {
            return fail(*failure.error);
        }
        return fail(ModelDownloadError::ioError(failure.fileError));
    }

    steps.yield(ModelDownloadState::verifying(fileLabel));
    const std::expected<QString, QString> digest = steps.computeHash();
    if (!digest) {
        return fail(ModelDownloadError::ioError(QStringLiteral("bundle hash: ") + digest.error()));
    }
    if (*digest != expectedHash) {
        return fail(ModelDownloadError::hashMismatch(expectedHash, *digest, fileLabel));
    }
    // Written last, so the marker exists only after the hash matched. On a mismatch the files stay
    // without it.
    const std::expected<void, QString> marked = AtomicFile::write(marker, {});
    if (!marked) {
        return fail(ModelDownloadError::ioError(QStringLiteral("write .verified: ") + marked.error()));
    }
    return *digest;
}

} // namespace wf

namespace wf {

BundleDownloadCoordinator::~BundleDownloadCoordinator() {
    {
        std::lock_guard lock(mutex_);
        if (transfer_) {
            transfer_->request_stop();
        }
    }
    stream_->finish();
}

// The flag is never reset here, so a cancelled instance stays cancelled. Stop callbacks run inside
// request_stop with mutex_ held and must not lock it again.
void BundleDownloadCoordinator::cancel() {
    std::lock_guard lock(mutex_);
    isCancelled_ = true;
    if (transfer_) {
        transfer_->request_stop();
    }
}

void BundleDownloadCoordinator::resume() {
    {
        std::lock_guard lock(mutex_);
        if (isCancelled_) {
            return;
        }
    }
    // Called without the lock, since runFlow takes mutex_ as well.
    start();
}

std::optional<QString>
BundleDownloadCoordinator::runFlow(const QString& cacheDir, const QString& fileLabel,
                                   const QString& expectedHash,
                                   std::function<DownloadResult(std::stop_token)> download,
                                   std::function<std::expected<QString, QString>()> computeHash) {
    {
        // One instance serves one download: a cancel that came before the
        // run began ends it before the folder is touched.
        std::lock_guard lock(mutex_);
        if (isCancelled_) {
            ModelDownloadLog::ended(AppLog::Category::transcribe, engineDisplayName(),
                                    ModelDownloadError::cancelled());
            stream_->yield(ModelDownloadState::failed(ModelDownloadError::cancelled()));
            return std::nullopt;
        }
    }
    BundleDownloadFlow::Steps steps;
    // The steps capture `this`, so the coordinator has to outlive the run.
    steps.isCancelled = [this] {
        std::lock_guard lock(mutex_);
        return isCancelled_;
    };
    steps.registerTask = [this](std::optional<std::stop_source> source) {
        std::lock_guard lock(mutex_);
        transfer_ = std::move(source);
        // A cancel that came before the transfer existed still stops it.
        if (transfer_ && isCancelled_) {
            transfer_->request_stop();
        }
    };
    steps.download = std::move(download);
    steps.computeHash = std::move(computeHash);
    // Failures pass through here on their way out of run, so each is logged once, before listeners
    // see it.
    steps.yield = [this](const ModelDownloadState& state) {
        if (state.kind == ModelDownloadState::Kind::failed) {
            ModelDownloadLog::ended(AppLog::Category::transcribe, engineDisplayName(), state.error);
        }
        stream_->yield(state);
    };
    return BundleDownloadFlow::run(cacheDir, fileLabel, expectedHash, steps);
}

} // namespace wf
