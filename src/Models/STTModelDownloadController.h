#pragma once

#include "Models/ModelDownloadCoordinator.h"
#include "Models/ModelDownloadStatus.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace wf {

class ModelInventoryStore;
class SerialQueue;

// The downloads of the local speech models, one per engine, for the settings
// page, the speech health monitor and the dictation pipeline. Takes a new
// coordinator from the factory for every download, runs it on a worker of its
// own per engine, follows its state stream on the GUI thread, words errors in
// German and asks for the engine swap once per completed download. A
// cancelled download leaves the engine idle, as before it began.
// GUI thread only.
class STTModelDownloadController : public QObject, public SpeechModelDownloadStatus {
    Q_OBJECT

public:
    using CoordinatorFactory = std::function<std::shared_ptr<ModelDownloadCoordinator>(LocalSTTEngine)>;
    // Called on the GUI thread with the engine whose download completed.
    using EngineSwapper = std::function<void(LocalSTTEngine)>;

    STTModelDownloadController(CoordinatorFactory coordinatorFactory, EngineSwapper engineSwapper,
                               QObject* parent = nullptr);
    // Cancels running downloads and waits for their workers.
    ~STTModelDownloadController() override;

    STTModelDownloadState state(LocalSTTEngine engine) const override;
    std::set<LocalSTTEngine> activeEngines() const override { return activeEngines_; }

    // Starts the engine's download unless one runs for it.
    void startDownload(LocalSTTEngine engine);
    // Asks the running coordinator to cancel; the outcome arrives as its state.
    void cancelDownload(LocalSTTEngine engine);

    // The German text of a failed download.
    static QString humanMessage(const ModelDownloadError& error);
    // "Mindestens <needed> freier Festplattenspeicher nötig (verfügbar:
    // <available>)." with both figures as diskSpaceFigure() writes them.
    static QString diskSpaceMessage(std::int64_t needed, std::int64_t available);
    // Bytes in MB below 1 GB and in GB from there (binary units), one
    // decimal with a German decimal comma: "0,9 MB", "15,0 GB". `roundUp`
    // for a need, down for free space; negative counts as 0.
    static QString diskSpaceFigure(std::int64_t bytes, bool roundUp);

    // The application's factory: a new Parakeet or Whisper downloader on every
    // call, for the engine's folder below `modelsRoot`, recording into `inventory`.
    static CoordinatorFactory applicationFactory(const QString& modelsRoot, ModelInventoryStore* inventory);

Q_SIGNALS:
    // A state or the set of active engines changed.
    void changed();

private:
    void applyState(const ModelDownloadState& state, LocalSTTEngine engine, std::uint64_t run);
    void cleanupAfterTerminal(LocalSTTEngine engine);
    void setState(LocalSTTEngine engine, const STTModelDownloadState& state);
    SerialQueue& worker(LocalSTTEngine engine);

    CoordinatorFactory coordinatorFactory_;
    EngineSwapper engineSwapper_;
    std::map<LocalSTTEngine, STTModelDownloadState> states_;
    std::set<LocalSTTEngine> activeEngines_;
    std::map<LocalSTTEngine, std::shared_ptr<ModelDownloadCoordinator>> coordinators_;
    // The run whose stream an engine follows; states of older runs are dropped.
    std::map<LocalSTTEngine, std::uint64_t> runs_;
    std::uint64_t nextRun_ = 1;
    std::set<LocalSTTEngine> didSwap_;
    std::map<LocalSTTEngine, std::unique_ptr<SerialQueue>> workers_;
};

} // namespace wf
