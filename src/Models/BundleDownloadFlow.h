#pragma once

#include "Models/DownloadFailure.h"
#include "Models/ModelDownloadState.h"

#include <QString>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

namespace wf {

// The sequence around a multi-file model download: prepare the folder, drop
// its ".verified" marker, run the transfer, check the bundle digest and mark
// the folder again. Recording the model and reporting completion stay with
// the caller.
struct BundleDownloadFlow {
    struct Steps {
        // Whether the caller was cancelled or paused (consulted only when the
        // transfer failed).
        std::function<bool()> isCancelled;
        // Receives the stop source of the running transfer, through which the
        // caller cancels it, and nothing once the transfer has ended. Called
        // on the thread that runs the flow.
        std::function<void(std::optional<std::stop_source>)> registerTask;
        // The whole transfer into the folder; runs on a thread of its own and
        // must end soon after a stop is requested on its token.
        std::function<DownloadResult(std::stop_token)> download;
        // The bundle digest of the folder, or an English reason.
        std::function<std::expected<QString, QString>()> computeHash;
        // Reports a state to the caller's stream.
        std::function<void(const ModelDownloadState&)> yield;
    };

    // Blocks the calling worker until the sequence has ended. Returns the
    // bundle digest when the bundle matched `expectedHash` and the marker was
    // written, nothing otherwise (after exactly one `failed` state; a folder
    // the run made is removed again when it stayed empty). Yields no
    // `downloading` and never `completed`.
    static std::optional<QString> run(const QString& cacheDir, const QString& fileLabel,
                                      const QString& expectedHash, const Steps& steps);
};

} // namespace wf

#include "Models/ModelDownloadCoordinator.h"

#include <mutex>

namespace wf {

// A coordinator whose run is the bundle flow: pause() is cancel(), the stream
// ends when a run ends, and resume() after a pause or cancel does nothing.
// A run that ends without the model writes one log line.
class BundleDownloadCoordinator : public ModelDownloadCoordinator {
public:
    ~BundleDownloadCoordinator() override;

    std::shared_ptr<ModelDownloadStateStream> state() const override { return stream_; }
    void pause() override { cancel(); }
    void cancel() override;
    void resume() override;

protected:
    // Runs the flow with this coordinator's flag, stop source and stream.
    std::optional<QString> runFlow(const QString& cacheDir, const QString& fileLabel,
                                   const QString& expectedHash,
                                   std::function<DownloadResult(std::stop_token)> download,
                                   std::function<std::expected<QString, QString>()> computeHash);
    void yield(const ModelDownloadState& state) { stream_->yield(state); }
    void finish() { stream_->finish(); }

private:
    std::shared_ptr<ModelDownloadStateStream> stream_ = std::make_shared<ModelDownloadStateStream>();
    mutable std::mutex mutex_;
    bool isCancelled_ = false;
    std::optional<std::stop_source> transfer_;
};

} // namespace wf
