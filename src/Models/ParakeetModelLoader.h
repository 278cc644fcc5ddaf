#pragma once

#include "Models/DownloadFailure.h"
#include "Models/ExpectedModelHashes.h"
#include "Models/ModelDownloadState.h"
#include "Models/StreamingDownloadHelper.h"

#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <stop_token>

namespace wf {

// Fills a Parakeet bundle folder. `progress` may be called on any thread.
class ParakeetModelLoader {
public:
    using OnProgress = std::function<void(const ModelDownloadProgress&)>;
    virtual ~ParakeetModelLoader() = default;
    // Blocks the calling worker until the folder holds the bundle's files or
    // the transfer failed; must end soon after `stop` is requested.
    virtual DownloadResult download(const QString& destination, const OnProgress& progress,
                                    std::stop_token stop) const = 0;
};

// Fetches the manifest's files one after another into a staging folder
// ".parakeet-download-<uuid>" beside the bundle folder, checks each against
// its digest and only then moves them into the bundle folder. Progress covers
// the whole bundle, labelled "parakeet-tdt-0.6b-v3".
class LiveParakeetModelLoader : public ParakeetModelLoader {
public:
    struct Config {
        QList<ExpectedModelHashes::ManifestFile> files;
        QString revision;
        // The hub's host; tests pass a local one.
        QString host;
        // Retry waits, idle limit, trusted authorities.
        StreamingTransferOptions options;
    };

    explicit LiveParakeetModelLoader(Config config);

    // The pinned manifest and revision on the real hub.
    static Config applicationConfig();

    DownloadResult download(const QString& destination, const OnProgress& progress,
                            std::stop_token stop) const override;

    // Whole-bundle progress: the average rate since `start`, none in the
    // first half second.
    static ModelDownloadProgress progress(std::int64_t bytes, std::int64_t total,
                                          std::chrono::steady_clock::duration elapsed);

private:
    DownloadResult moveIntoPlace(const QString& staging, const QString& destination) const;

    Config config_;
};

} // namespace wf
