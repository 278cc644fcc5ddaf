#pragma once

#include "Models/LocalSTTEngine.h"
#include "Models/ModelDownloadCoordinator.h"
#include "Models/ModelDownloadState.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace wf {

// What the model download sheet shows.
struct DownloadSheetPresentation {
    enum class Kind { idle, downloading, verifying, paused, completed, failed };

    Kind kind = Kind::idle;
    // verifying, paused.
    QString fileLabel;
    // paused: bytes of the partial file on disk.
    std::int64_t pausedAt = 0;
    // failed.
    ModelDownloadError error;

    static DownloadSheetPresentation idle() { return {}; }
    static DownloadSheetPresentation downloading() { return {Kind::downloading, {}, 0, {}}; }
    static DownloadSheetPresentation verifying(const QString& label) {
        return {Kind::verifying, label, 0, {}};
    }
    static DownloadSheetPresentation paused(std::int64_t at, const QString& label) {
        return {Kind::paused, label, at, {}};
    }
    static DownloadSheetPresentation completed() { return {Kind::completed, {}, 0, {}}; }
    static DownloadSheetPresentation failed(const ModelDownloadError& error) {
        return {Kind::failed, {}, 0, error};
    }

    bool operator==(const DownloadSheetPresentation&) const = default;
};

// The model behind the download sheet of one local speech model: follows the
// state stream of a download coordinator, keeps the per-file progress in the
// order the files first reported, offers start, pause, resume, retry and
// cancel-and-close, and asks once per download for the live engine to be
// switched to the freshly installed model.
//
// Following a stream is counted in generations: each stream the model starts
// to follow gets a new number, and a report is applied only while its
// generation is the one followed. Retrying and closing stop following, so a
// late report of an old stream changes nothing. The coordinator's blocking
// calls run on a worker (`Runner`); the reports arrive on the GUI thread.
// GUI thread only.
class ModelDownloadSheetViewModel final : public QObject {
    Q_OBJECT

public:
    using CoordinatorFactory = std::function<std::shared_ptr<ModelDownloadCoordinator>(LocalSTTEngine)>;
    using EngineSwapper = std::function<void(LocalSTTEngine)>;
    // Runs a blocking coordinator call off the GUI thread. The task holds the
    // coordinator itself; the default runs it on a worker of its own that
    // nobody waits for.
    using Runner = std::function<void(std::function<void()>)>;

    // Takes the first coordinator from `coordinatorFactory` at once; starts nothing.
    ModelDownloadSheetViewModel(LocalSTTEngine engine, bool autoStart, CoordinatorFactory coordinatorFactory,
                                EngineSwapper engineSwapper, std::function<void()> onDismiss,
                                Runner runner = {}, QObject* parent = nullptr);
    ~ModelDownloadSheetViewModel() override;

    const DownloadSheetPresentation& presentation() const { return presentation_; }
    const std::map<QString, ModelDownloadProgress>& progressByFileLabel() const {
        return progressByFileLabel_;
    }
    const QStringList& fileOrder() const { return fileOrder_; }
    LocalSTTEngine engine() const { return engine_; }
    const QString& engineDisplayName() const { return engineDisplayName_; }
    // Only the Whisper download can pause and resume.
    bool supportsPause() const { return supportsPause_; }
    bool autoStart() const { return autoStart_; }
    // The coordinator in use; `retry()` replaces it.
    const std::shared_ptr<ModelDownloadCoordinator>& coordinator() const { return coordinator_; }
    // Whether a stream is followed or was followed to its end (0: none).
    std::uint64_t followedGeneration() const { return followed_; }

    // `start()` when opened with autoStart; the sheet calls it when shown.
    void startIfAuto();
    // Follows the coordinator and starts it; does nothing once a stream has
    // been followed (also one that has ended).
    void start();
    void pause();
    // Shows downloading at once, then resumes the coordinator.
    void resume();
    // A fresh coordinator with cleared progress and a new swap allowance.
    void retry();
    // Stops following, asks the coordinator to cancel and calls onDismiss at
    // once. Every way of closing the sheet goes through here.
    void finishAndDismiss();

Q_SIGNALS:
    void presentationChanged();
    // The progress list (order or entries) changed.
    void progressChanged();

private:
    void observeState(const std::shared_ptr<ModelDownloadCoordinator>& coordinator);
    void applyState(const ModelDownloadState& state);
    void setPresentation(const DownloadSheetPresentation& presentation);
    void runOnWorker(void (ModelDownloadCoordinator::*call)());

    DownloadSheetPresentation presentation_;
    std::map<QString, ModelDownloadProgress> progressByFileLabel_;
    QStringList fileOrder_;
    LocalSTTEngine engine_;
    QString engineDisplayName_;
    bool supportsPause_;
    bool autoStart_;
    CoordinatorFactory coordinatorFactory_;
    EngineSwapper engineSwapper_;
    std::function<void()> onDismiss_;
    Runner runner_;
    std::shared_ptr<ModelDownloadCoordinator> coordinator_;
    // The generation whose reports are applied; 0 while none is followed.
    std::uint64_t followed_ = 0;
    std::uint64_t lastGeneration_ = 0;
    bool didSwap_ = false;
};

} // namespace wf
