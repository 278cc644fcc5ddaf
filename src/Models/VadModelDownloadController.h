#pragma once

#include "Models/ModelDownloadCoordinator.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

namespace wf {

class ModelInventoryStore;

// Drives one download of the voice-activity model at a time for its settings
// section: takes a fresh coordinator from the factory per attempt, runs it on
// a worker of its own, follows its state stream on the GUI thread and reduces
// every report to the small state the section shows. A paused report ends the
// attempt like a terminal one; there is no pause here. A cancelled attempt
// ends idle, not failed. Once an attempt has
// ended (or a retry begins) the coordinator and its stream are let go, so a
// report that arrives later changes nothing.
//
// GUI thread only. Releasing the controller stops following the stream; the
// running download itself goes on to its end.
class VadModelDownloadController : public QObject {
    Q_OBJECT

public:
    struct State {
        enum class Kind { downloading, failed, idle, verifying, completed };

        Kind kind = Kind::idle;
        // downloading.
        double fractionCompleted = 0;
        std::int64_t bytesDownloaded = 0;
        std::int64_t totalBytes = 0;
        double bytesPerSecond = 0;
        // failed: German text for the user.
        QString message;

        static State downloading(double fraction, std::int64_t done, std::int64_t total, double rate);
        static State failed(const QString& message);
        static State idle() { return {}; }
        static State verifying() { return {Kind::verifying, 0, 0, 0, 0, {}}; }
        static State completed() { return {Kind::completed, 0, 0, 0, 0, {}}; }

        bool operator==(const State&) const = default;
    };

    using CoordinatorFactory = std::function<std::shared_ptr<ModelDownloadCoordinator>()>;

    // Stores the factory; makes no coordinator yet.
    explicit VadModelDownloadController(CoordinatorFactory coordinatorFactory, QObject* parent = nullptr);
    ~VadModelDownloadController() override;

    const State& state() const { return state_; }
    // downloading or verifying.
    bool isActive() const;
    // The coordinator of the running attempt; null between attempts.
    const std::shared_ptr<ModelDownloadCoordinator>& coordinator() const { return coordinator_; }

    // Starts an attempt unless one is active: a new coordinator, the state
    // "downloading" with all numbers 0, then the coordinator's start() on a
    // worker.
    void startDownload();
    // Asks the current coordinator to cancel; the state changes (to idle) only
    // when it reports its end.
    void cancel();
    // Lets go of the last attempt, then starts a new one.
    void retry();

    static QString humanMessage(const ModelDownloadError& error);

    // The application's factory: a new Silero downloader for `cacheDir`
    // (the "silero-vad" folder) recording into `inventory`, on every call.
    static CoordinatorFactory sileroFactory(const QString& cacheDir, ModelInventoryStore* inventory);

Q_SIGNALS:
    // The shown state changed (an equal value does not notify).
    void stateChanged();
    // A coordinator was taken or let go.
    void coordinatorChanged();

private:
    void observeStream(const std::shared_ptr<ModelDownloadCoordinator>& coordinator);
    void applyState(const ModelDownloadState& reported);
    void cleanupAfterTerminal();
    void setState(const State& state);
    void setCoordinator(std::shared_ptr<ModelDownloadCoordinator> coordinator);

    CoordinatorFactory coordinatorFactory_;
    State state_;
    std::shared_ptr<ModelDownloadCoordinator> coordinator_;
    // Receives the stream's reports while it lives: deleting it stops them.
    QPointer<QObject> streamListener_;
};

} // namespace wf
