/*
 * Connects the sheet to a download coordinator: user actions go down to it, and its state reports
 * come back through observeState and applyState into the presentation and the progress list. Start
 * and resume go through the runner, while pause and cancel are called directly on the calling
 * thread. Reports are filtered by followed_, which is set when a stream is listened to and cleared
 * before it is abandoned.
 */
#include "UI/Models/ModelDownloadSheetViewModel.h"

#include "Foundation/SerialQueue.h"

namespace wf {

namespace {

ModelDownloadSheetViewModel::Runner workerRunner() {
    return [](std::function<void()> task) {
        SerialQueue::runOnce("de.talvik.wortfunk.models.sheet", std::move(task));
    };
}

} // namespace

// coordinator_ is initialised from coordinatorFactory_ and engine_, which works only because the
// class declares it after them: members are initialised in declaration order. The factory may
// return null, and the name then comes from displayName.
ModelDownloadSheetViewModel::ModelDownloadSheetViewModel(LocalSTTEngine engine, bool autoStart,
                                                         CoordinatorFactory coordinatorFactory,
                                                         EngineSwapper engineSwapper,
                                                         std::function<void()> onDismiss, Runner runner,
                                                         QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , supportsPause_(engine == LocalSTTEngine::whisperLargeV3)
    , autoStart_(autoStart)
    , coordinatorFactory_(std::move(coordinatorFactory))
    , engineSwapper_(std::move(engineSwapper))
    , onDismiss_(std::move(onDismiss))
    , runner_(runner ? std::move(runner) : workerRunner())
    , coordinator_(coordinatorFactory_(engine_)) {
    engineDisplayName_ = coordinator_ ? coordinator_->engineDisplayName() : displayName(engine_);
}

ModelDownloadSheetViewModel::~ModelDownloadSheetViewModel() {
    // A sheet torn down with its window (at quit) still ends its download.
    if (followed_ != 0 && coordinator_) {
        coordinator_->cancel();
    }
}

void ModelDownloadSheetViewModel::startIfAuto() {
    if (autoStart_) {
        start();
    }
}

void ModelDownloadSheetViewModel::start() {
    if (followed_ != 0 || !coordinator_) {
        return;
    }
    setPresentation(DownloadSheetPresentation::downloading());
    // Listening begins before the start is handed to the runner, so the run's first reports
    // already have a listener.
    observeState(coordinator_);
    runOnWorker(&ModelDownloadCoordinator::start);
}

// Leaves the presentation alone; it changes when the paused report arrives.
void ModelDownloadSheetViewModel::pause() {
    if (coordinator_) {
        coordinator_->pause();
    }
}

void ModelDownloadSheetViewModel::resume() {
    setPresentation(DownloadSheetPresentation::downloading());
    runOnWorker(&ModelDownloadCoordinator::resume);
}

void ModelDownloadSheetViewModel::retry() {
    // Cleared first, so a late report of the old stream cannot refill the progress emptied below.
    followed_ = 0;
    didSwap_ = false;
    const bool hadProgress = !fileOrder_.isEmpty() || !progressByFileLabel_.empty();
    progressByFileLabel_.clear();
    fileOrder_.clear();
    if (hadProgress) {
        Q_EMIT progressChanged();
    }
    setPresentation(DownloadSheetPresentation::downloading());
    // The previous coordinator is dropped as it is: it has ended.
    coordinator_ = coordinatorFactory_(engine_);
    if (!coordinator_) {
        return;
    }
    observeState(coordinator_);
    runOnWorker(&ModelDownloadCoordinator::start);
}

void ModelDownloadSheetViewModel::finishAndDismiss() {
    // Cleared before the cancel, so that a report caused by it is not applied to a closing sheet.
    followed_ = 0;
    if (coordinator_) {
        // Also after a completed download, where it does nothing.
        coordinator_->cancel();
    }
    if (onDismiss_) {
        onDismiss_();
    }
}

void ModelDownloadSheetViewModel::observeState(const std::shared_ptr<ModelDownloadCoordinator>& coordinator) {
    // Numbers start at 1, as 0 means none followed, and are not reused. After a first retry
    // followed_ is 2, so a report carrying 1 is dropped.
    const std::uint64_t generation = ++lastGeneration_;
    followed_ = generation;
    coordinator->state()->listen(this, [this, generation](const ModelDownloadState& state) {
        if (followed_ == generation) {
            applyState(state);
        }
    });
}

void ModelDownloadSheetViewModel::applyState(const ModelDownloadState& state) {
    using Kind = ModelDownloadState::Kind;
    switch (state.kind) {
    case Kind::idle:
        setPresentation(DownloadSheetPresentation::idle());
        break;
    case Kind::downloading: {
        const QString& label = state.progress.fileLabel;
        const auto found = progressByFileLabel_.find(label);
        if (found == progressByFileLabel_.end()) {
            fileOrder_.append(label);
            progressByFileLabel_.emplace(label, state.progress);
            Q_EMIT progressChanged();
        } else if (found->second != state.progress) {
            found->second = state.progress;
            Q_EMIT progressChanged();
        }
        setPresentation(DownloadSheetPresentation::downloading());
        break;
    }
    case Kind::verifying:
        setPresentation(DownloadSheetPresentation::verifying(state.fileLabel));
        break;
    case Kind::paused:
        setPresentation(DownloadSheetPresentation::paused(state.pausedAt, state.fileLabel));
        break;
    case Kind::completed:
        if (!didSwap_) {
            // Set before the call, so a repeated completed report does not swap again, even if it
            // arrives while the swapper runs.
            didSwap_ = true;
            if (engineSwapper_) {
                engineSwapper_(engine_);
            }
        }
        setPresentation(DownloadSheetPresentation::completed());
        break;
    case Kind::failed:
        setPresentation(DownloadSheetPresentation::failed(state.error));
        break;
    }
}

void ModelDownloadSheetViewModel::setPresentation(const DownloadSheetPresentation& presentation) {
    // Repeated downloading reports end here, so observers hear of a change of state and not of
    // each progress step, which progressChanged covers.
    if (presentation_ == presentation) {
        return;
    }
    presentation_ = presentation;
    Q_EMIT presentationChanged();
}

void ModelDownloadSheetViewModel::runOnWorker(void (ModelDownloadCoordinator::*call)()) {
    if (coordinator_) {
        // The task owns a share of the coordinator, so the running call keeps a live object even
        // if retry replaces it or this model is destroyed.
        runner_([coordinator = coordinator_, call] { ((*coordinator).*call)(); });
    }
}

} // namespace wf
