/*
 * Installs one large model file: a file whose digest already matches is kept, otherwise it is
 * downloaded, and then the verified marker, the inventory entry and the completed state follow in
 * that order. start() does all of this on the calling thread, while pause() and cancel() set a
 * flag under the mutex and ask the current transfer to stop. When a transfer fails, the flags
 * decide whether that was a pause, a cancel or a real error. A pause keeps the stream open and
 * resume() runs start() again from the top; a cancel is final for the object.
 */
#include "Models/WhisperModelDownloader.h"

#include "Models/ModelCatalogue.h"
#include "Models/ModelDownloadLog.h"
#include "Models/ModelFolders.h"
#include "Models/ModelInventoryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace wf {

WhisperModelDownloader::WhisperModelDownloader(Config config)
    : config_(std::move(config)) {
    if (!config_.clock) {
        config_.clock = [] { return QDateTime::currentDateTimeUtc(); };
    }
}

WhisperModelDownloader::~WhisperModelDownloader() {
    {
        // start() replaces transfer_ under the same mutex, so the stop request reaches the source
        // that is current.
        std::lock_guard lock(mutex_);
        transfer_.request_stop();
    }
    stream_->finish();
}

WhisperModelDownloader::Config WhisperModelDownloader::applicationConfig(const QString& cacheDir,
                                                                         ModelInventoryStore* inventory) {
    const CatalogueEntry& entry = ModelCatalogue::entry(CatalogueModel::whisperLargeV3);
    Config config;
    config.cacheDir = cacheDir;
    config.binURL = ModelEndpoints::primary(CatalogueModel::whisperLargeV3);
    config.hashes = {entry.files.front().sha256, entry.files.front().size};
    config.inventory = inventory;
    return config;
}

WhisperModelDownloader::Interruption WhisperModelDownloader::interruption() const {
    std::lock_guard lock(mutex_);
    // Cancel outranks pause, so a run that was paused and then cancelled ends as cancelled.
    if (isCancelled_) {
        return Interruption::cancelled;
    }
    return isPaused_ ? Interruption::paused : Interruption::none;
}

// Looks for the final name with ".tmp" appended, "ggml-large-v3.bin.tmp". Gives 0 when there is
// none, for example after a pause that came before the first byte.
std::int64_t WhisperModelDownloader::partialSize() const {
    const QFileInfo partial(
        QDir(config_.cacheDir).filePath(QString::fromLatin1(kFileName) + QStringLiteral(".tmp")));
    return partial.isFile() ? partial.size() : 0;
}

// Callers rule out `none` first; anything but a pause is treated here as a cancel.
void WhisperModelDownloader::endInterrupted(Interruption why, std::int64_t pausedAt, bool createdFolder) {
    if (why == Interruption::paused) {
        // The stream stays open: resume() continues on it.
        stream_->yield(ModelDownloadState::paused(pausedAt, QString::fromLatin1(kFileName)));
    } else {
        fail(ModelDownloadError::cancelled(), createdFolder);
    }
}

void WhisperModelDownloader::fail(const ModelDownloadError& error, bool createdFolder) {
    // False when the folder was there before this run or already holds the model; such a folder is
    // left alone.
    if (createdFolder) {
        ModelFolders::removeIfEmpty(config_.cacheDir);
    }
    ModelDownloadLog::ended(AppLog::Category::transcribe, engineDisplayName(), error);
    stream_->yield(ModelDownloadState::failed(error));
}

void WhisperModelDownloader::start() {
    std::stop_token stop;
    {
        std::lock_guard lock(mutex_);
        // resume() arrives here with the flag still set. Left set, the next check of
        // interruption() would end the new run at once.
        isPaused_ = false;
        // A cancel is final, also one that came before the run began.
        if (isCancelled_) {
            fail(ModelDownloadError::cancelled(), false);
            return;
        }
        // A stop source cannot be reset once asked to stop, so each run takes a fresh one; with
        // the old one a resumed transfer would stop immediately.
        transfer_ = std::stop_source();
        stop = transfer_.get_token();
    }

    const std::expected<bool, QString> folder = ModelFolders::createForDownload(config_.cacheDir);
    if (!folder) {
        fail(ModelDownloadError::ioError(QStringLiteral("createDirectory: ") + folder.error()), false);
        return;
    }
    // True when this run made the folder, which gives fail() leave to remove it again if it is
    // empty.
    const bool createdFolder = *folder;

    const QString fileName = QString::fromLatin1(kFileName);
    const QString finalPath = QDir(config_.cacheDir).filePath(fileName);
    // Hashes the whole file in place. On a match the transfer is skipped, but marker and inventory
    // are still written, so a lost marker comes back. On a mismatch the download runs.
    const auto installed = StreamingDownloadHelper::sha256(finalPath);
    const bool alreadyVerified =
        QFileInfo(finalPath).isFile() && installed && *installed == config_.hashes.binSHA256;
    if (!alreadyVerified) {
        // A pause or cancel that came while no transfer ran takes effect here.
        if (const Interruption why = interruption(); why != Interruption::none) {
            endInterrupted(why, partialSize(), createdFolder);
            return;
        }
        ModelFileDownload file;
        file.url = config_.binURL;
        file.finalPath = finalPath;
        file.expectedSize = config_.hashes.binSize;
        file.sha256 = config_.hashes.binSHA256;
        file.fileLabel = fileName;
        const DownloadResult result = StreamingDownloadHelper::download(
            file, config_.options, [this](const ModelDownloadState& state) { stream_->yield(state); }, stop);
        if (!result) {
            // A requested stop also surfaces as a failed download, so the flags are asked before
            // the error is; otherwise a pause would be shown as a failure.
            const Interruption why = interruption();
            if (why != Interruption::none) {
                // Also after a retry wait that the pause cut short.
                endInterrupted(why, partialSize(), createdFolder);
                return;
            }
            const DownloadFailure& failure = result.error();
            // The failure holds either a structured error or just a file error text, which is
            // wrapped as an I/O error.
            fail(failure.error ? *failure.error : ModelDownloadError::ioError(failure.fileError),
                 createdFolder);
            return;
        }
    }

    // Catches a pause or cancel that came during hashing or just as the transfer finished. The
    // complete file stays, the paused state reports its full size, and a resume then finds it
    // verified and goes straight to the marker.
    if (const Interruption why = interruption(); why != Interruption::none) {
        endInterrupted(why, QFileInfo(finalPath).size(), false);
        return;
    }
    // Written only once the file matched its digest or the download reported success.
    const auto marked = locator_.writeVerifiedFlag(LocalSTTEngine::whisperLargeV3, config_.cacheDir);
    if (!marked) {
        fail(ModelDownloadError::ioError(marked.error()), false);
        return;
    }
    if (config_.inventory) {
        const QDateTime now = config_.clock();
        const QString digest = config_.hashes.binSHA256;
        config_.inventory->updateEntry(LocalSTTEngine::whisperLargeV3, [&](ModelInventoryEntry& entry) {
            entry.verified = true;
            entry.pinnedHash = digest;
            entry.encoderHash.reset();
            entry.installedAt = now;
        });
    }
    stream_->yield(ModelDownloadState::completed());
}

void WhisperModelDownloader::pause() {
    std::lock_guard lock(mutex_);
    // Keeps a late pause from turning a cancelled object into one that looks resumable.
    if (isCancelled_) {
        return;
    }
    isPaused_ = true;
    transfer_.request_stop();
}

void WhisperModelDownloader::resume() {
    {
        std::lock_guard lock(mutex_);
        if (!isPaused_ || isCancelled_) {
            return;
        }
    }
    // Called after the lock is released: start() takes the same non-recursive mutex and would
    // deadlock otherwise. The call returns when the resumed run ends.
    start();
}

void WhisperModelDownloader::cancel() {
    std::lock_guard lock(mutex_);
    isCancelled_ = true;
    isPaused_ = false;
    transfer_.request_stop();
}

} // namespace wf
