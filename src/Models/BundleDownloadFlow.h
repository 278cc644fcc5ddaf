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
    // written, nothing otherwise (after exactly one `failed` state). Yields no
    // `downloading` and never `completed`.
    static std::optional<QString> run(const QString& cacheDir, const QString& fileLabel,
                                      const QString& expectedHash, const Steps& steps);
};

} // namespace wf
