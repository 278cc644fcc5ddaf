/*
 * Runs one model download at a time and turns its outcome into a state with a change signal.
 * startDownload() builds a fresh downloader and hands its blocking fetch() to the worker queue.
 * Progress and the result travel back as queued calls, and each is compared with run_ before it
 * touches the state. cancelDownload() lets go of the downloader and raises run_, so what an
 * abandoned run still posts is ignored. A set downloader_ marks a run as current, while state_
 * holds what observers read.
 */
#include "Models/LLMModelDownloadController.h"

#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"
#include "Models/ModelDownloadLog.h"
#include "Models/STTModelDownloadController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>

namespace wf {

LLMModelDownloadController::LLMModelDownloadController(LayerThreeModelDownloader::Config config,
                                                       QObject* parent)
    : QObject(parent)
    , config_(std::move(config))
    , worker_(std::make_unique<SerialQueue>("de.talvik.wortfunk.models.layer3")) {
    refreshInstalledState();
}

LLMModelDownloadController::~LLMModelDownloadController() {
    // The stop has to be requested before the worker goes: fetch() blocks the worker, so waiting
    // first would mean sitting out the whole transfer.
    if (downloader_) {
        downloader_->cancel();
    }
    worker_.reset();
}

QString LLMModelDownloadController::modelFileURL() const {
    return QDir(config_.cacheDir).filePath(config_.fileName);
}

std::optional<std::int64_t> LLMModelDownloadController::resumableBytes() const {
    // While a run is downloading or verifying, the partial file belongs to it and its size is
    // still moving, so no resumable amount is offered.
    if (state_.kind != LLMModelDownloadState::Kind::failed &&
        state_.kind != LLMModelDownloadState::Kind::notInstalled) {
        return std::nullopt;
    }
    const QFileInfo partial(modelFileURL() + QStringLiteral(".tmp"));
    if (!partial.isFile() || partial.size() <= 0) {
        return std::nullopt;
    }
    return partial.size();
}

// Stores the state before emitting, so a slot that calls state() reads the new value. An equal
// state emits nothing, which keeps repeated refreshes silent.
void LLMModelDownloadController::setState(const LLMModelDownloadState& state) {
    if (state == state_) {
        return;
    }
    state_ = state;
    Q_EMIT stateChanged();
}

// Looks at presence and size alone; the digest is not computed here, so the call stays cheap
// enough for the GUI thread.
void LLMModelDownloadController::refreshInstalledState() {
    const QFileInfo file(modelFileURL());
    if (file.isFile()) {
        LLMModelDownloadState installed;
        installed.kind = LLMModelDownloadState::Kind::installed;
        installed.sizeBytes = file.size();
        setState(installed);
        return;
    }
    // Falling back to notInstalled during a run would also silence its progress, because the
    // progress handler accepts updates only in the downloading state.
    if (state_.kind == LLMModelDownloadState::Kind::downloading ||
        state_.kind == LLMModelDownloadState::Kind::verifying) {
        return;
    }
    setState({});
}

void LLMModelDownloadController::startDownload() {
    if (downloader_) {
        return;
    }
    LLMModelDownloadState starting;
    starting.kind = LLMModelDownloadState::Kind::downloading;
    setState(starting);

    // Both callbacks carry this number. Starting from 0, the first start is run 1, a cancel raises
    // run_ to 2 and the next start is run 3, so a late call from run 1 no longer matches.
    const std::uint64_t run = ++run_;
    const QPointer<LLMModelDownloadController> self(this);
    LayerThreeModelDownloader::Config config = config_;
    config.onProgress = [self, run](const ModelDownloadProgress& progress) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, run, progress] {
                // The number alone is not enough: finishing a run does not raise run_, so the
                // state check keeps late progress from overwriting installed or failed.
                if (!self || self->run_ != run ||
                    self->state_.kind != LLMModelDownloadState::Kind::downloading) {
                    return;
                }
                LLMModelDownloadState next;
                next.kind = LLMModelDownloadState::Kind::downloading;
                next.fractionCompleted = progress.fractionCompleted();
                next.bytesDownloaded = progress.bytesDownloaded;
                next.totalBytes = progress.totalBytes;
                next.bytesPerSecond = progress.bytesPerSecond;
                self->setState(next);
            },
            Qt::QueuedConnection);
    };
    // Shared with the queued job, so the downloader outlives cancelDownload() dropping its own
    // reference while fetch() is still returning.
    auto downloader = std::make_shared<LayerThreeModelDownloader>(std::move(config));
    downloader_ = downloader;
    worker_->async([downloader, self, run] {
        const auto result = downloader->fetch();
        QMetaObject::invokeMethod(
            self.data(),
            [self, run, result] {
                if (self) {
                    self->finishRun(run, result);
                }
            },
            Qt::QueuedConnection);
    });
}

void LLMModelDownloadController::finishRun(std::uint64_t run,
                                           const std::expected<QString, DownloadFailure>& result) {
    if (run != run_ || !downloader_) {
        return; // cancelled: the cancel step has settled the state
    }
    // Released before the state changes, so a slot reacting to stateChanged() sees isDownloading()
    // as false and can start a new download.
    downloader_.reset();
    if (result) {
        const std::int64_t size = std::max<std::int64_t>(QFileInfo(*result).size(), 0);
        LLMModelDownloadState installed;
        installed.kind = LLMModelDownloadState::Kind::installed;
        installed.sizeBytes = size;
        setState(installed);
        AppLog::systemLog(AppLog::Category::postprocess, AppLog::Level::info,
                          QStringLiteral("layer3 gguf installed size=%1 path=%2").arg(size).arg(*result));
        return;
    }
    LLMModelDownloadState failed;
    failed.kind = LLMModelDownloadState::Kind::failed;
    failed.message = humanMessage(result.error());
    setState(failed);
    const DownloadFailure& failure = result.error();
    // Local file trouble carries no error kind, so it is logged under the fixed word "file".
    LogMeta meta{
        {QStringLiteral("model"), config_.fileName},
        {QStringLiteral("error"), failure.error ? failure.error->kindName() : QStringLiteral("file")}};
    AppLog::emit(AppLog::Category::postprocess, AppLog::Level::error,
                 QStringLiteral("layer3 gguf download failed: ") + failure.description(),
                 QStringLiteral("model.download.fail"), meta, std::nullopt,
                 LogError{QStringLiteral("ModelDownloadError"), failure.description()});
}

void LLMModelDownloadController::cancelDownload() {
    if (!downloader_) {
        return;
    }
    downloader_->cancel();
    downloader_.reset();
    ++run_;
    ModelDownloadLog::ended(AppLog::Category::postprocess, config_.fileName, ModelDownloadError::cancelled());
    // Settle here; the cancelled run's own end is dropped.
    setState({});
    // Relies on the reset just above: from downloading, a refresh without a file would return
    // early and leave that state standing.
    refreshInstalledState();
}

void LLMModelDownloadController::removeFiles() const {
    QFile::remove(modelFileURL());
    QFile::remove(modelFileURL() + QStringLiteral(".tmp"));
}

void LLMModelDownloadController::deleteModel() {
    cancelDownload();
    removeFiles();
    // Again after a cancelled run has let go of its files.
    const QString file = modelFileURL();
    // Captures the path by value and touches no member from the worker. A download started right
    // afterwards queues behind this job, so its files are not removed by it.
    worker_->async([file] {
        QFile::remove(file);
        QFile::remove(file + QStringLiteral(".tmp"));
    });
    refreshInstalledState();
}

QString LLMModelDownloadController::humanMessage(const DownloadFailure& failure) {
    if (!failure.error) {
        // Local file trouble, worded like the downloads' own.
        return STTModelDownloadController::humanMessage(ModelDownloadError::ioError(failure.fileError));
    }
    // The timeout is the one kind worded here; the other kinds share the texts of the speech
    // models.
    if (failure.error->kind == ModelDownloadError::Kind::networkTimeout) {
        return QStringLiteral("Verbindung hat zu lange gebraucht.");
    }
    return STTModelDownloadController::humanMessage(*failure.error);
}

} // namespace wf
