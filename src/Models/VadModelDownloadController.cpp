#include "Models/VadModelDownloadController.h"

#include "Foundation/SerialQueue.h"
#include "Models/STTModelDownloadController.h"
#include "Models/VadModelDownloader.h"

namespace wf {

VadModelDownloadController::State VadModelDownloadController::State::downloading(double fraction,
                                                                                 std::int64_t done,
                                                                                 std::int64_t total,
                                                                                 double rate) {
    return {Kind::downloading, fraction, done, total, rate, {}};
}

VadModelDownloadController::State VadModelDownloadController::State::failed(const QString& message) {
    return {Kind::failed, 0, 0, 0, 0, message};
}

VadModelDownloadController::VadModelDownloadController(CoordinatorFactory coordinatorFactory, QObject* parent)
    : QObject(parent)
    , coordinatorFactory_(std::move(coordinatorFactory)) {}

VadModelDownloadController::~VadModelDownloadController() = default;

bool VadModelDownloadController::isActive() const {
    return state_.kind == State::Kind::downloading || state_.kind == State::Kind::verifying;
}

void VadModelDownloadController::startDownload() {
    if (isActive() || !coordinatorFactory_) {
        return;
    }
    std::shared_ptr<ModelDownloadCoordinator> coordinator = coordinatorFactory_();
    if (!coordinator) {
        return;
    }
    setCoordinator(coordinator);
    setState(State::downloading(0, 0, 0, 0));
    observeStream(coordinator);
    // The worker owns the coordinator until start() returns; it is not kept.
    SerialQueue::runOnce("de.talvik.wortfunk.models.vad", [coordinator] { coordinator->start(); });
}

void VadModelDownloadController::cancel() {
    if (coordinator_) {
        coordinator_->cancel();
    }
}

void VadModelDownloadController::retry() {
    cleanupAfterTerminal();
    startDownload();
}

void VadModelDownloadController::observeStream(const std::shared_ptr<ModelDownloadCoordinator>& coordinator) {
    delete streamListener_.data();
    auto* listener = new QObject(this);
    streamListener_ = listener;
    // Reports are delivered to the listener's thread in order and dropped once
    // it is gone; the controller owns it, so none reaches a released one.
    coordinator->state()->listen(listener, [this, listener](const ModelDownloadState& reported) {
        // Reports queued behind the end of the attempt find another listener.
        if (streamListener_ == listener) {
            applyState(reported);
        }
    });
}

void VadModelDownloadController::applyState(const ModelDownloadState& reported) {
    switch (reported.kind) {
    case ModelDownloadState::Kind::idle:
        setState(State::idle());
        break;
    case ModelDownloadState::Kind::downloading:
        setState(State::downloading(reported.progress.fractionCompleted(), reported.progress.bytesDownloaded,
                                    reported.progress.totalBytes, reported.progress.bytesPerSecond));
        break;
    case ModelDownloadState::Kind::verifying:
        setState(State::verifying());
        break;
    case ModelDownloadState::Kind::paused:
        setState(State::idle());
        cleanupAfterTerminal();
        break;
    case ModelDownloadState::Kind::completed:
        setState(State::completed());
        cleanupAfterTerminal();
        break;
    case ModelDownloadState::Kind::failed:
        // A cancel is no failure: the section is back where it was.
        setState(reported.error.kind == ModelDownloadError::Kind::cancelled
                     ? State::idle()
                     : State::failed(humanMessage(reported.error)));
        cleanupAfterTerminal();
        break;
    }
}

void VadModelDownloadController::cleanupAfterTerminal() {
    // Called from the listener's own delivery: deleteLater lets it return
    // first; reports queued behind it are ignored, later ones dropped.
    if (streamListener_) {
        streamListener_->deleteLater();
        streamListener_ = nullptr;
    }
    setCoordinator(nullptr);
}

void VadModelDownloadController::setState(const State& state) {
    if (state == state_) {
        return;
    }
    state_ = state;
    Q_EMIT stateChanged();
}

void VadModelDownloadController::setCoordinator(std::shared_ptr<ModelDownloadCoordinator> coordinator) {
    coordinator_ = std::move(coordinator);
    Q_EMIT coordinatorChanged();
}

QString VadModelDownloadController::humanMessage(const ModelDownloadError& error) {
    // The speech models' downloads use the same words.
    return STTModelDownloadController::humanMessage(error);
}

VadModelDownloadController::CoordinatorFactory
VadModelDownloadController::sileroFactory(const QString& cacheDir, ModelInventoryStore* inventory) {
    return [cacheDir, inventory]() -> std::shared_ptr<ModelDownloadCoordinator> {
        return std::make_shared<VadModelDownloader>(
            VadModelDownloader::applicationConfig(cacheDir, inventory));
    };
}

} // namespace wf
