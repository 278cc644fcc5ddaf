#pragma once

#include "Models/BundleDownloadFlow.h"
#include "Models/ExpectedModelHashes.h"
#include "Models/StreamingDownloadHelper.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace wf {

class ModelInventoryStore;

// Fills the voice-activity model folder. `progress` receives the fraction
// completed (0 to 1), on any thread.
class VadModelLoader {
public:
    using OnFraction = std::function<void(double)>;
    virtual ~VadModelLoader() = default;
    virtual DownloadResult download(const QString& destination, const OnFraction& progress,
                                    std::stop_token stop) const = 0;
};

// Fetches the ggml voice-activity model file into a staging folder
// ".vad-download-<uuid>" beside the destination and moves it into place.
class LiveVadModelLoader : public VadModelLoader {
public:
    // Fills the staging folder; the default fetches `file` from `url`.
    using Transfer = std::function<DownloadResult(const QString& staging, const OnFraction& progress,
                                                  std::stop_token stop)>;
    struct Config {
        ExpectedModelHashes::ManifestFile file;
        QUrl url;
        StreamingTransferOptions options;
        // Replaces the network fetch (tests).
        Transfer transfer;
    };

    explicit LiveVadModelLoader(Config config);
    static Config applicationConfig();

    DownloadResult download(const QString& destination, const OnFraction& progress,
                            std::stop_token stop) const override;

private:
    DownloadResult fetch(const QString& staging, const OnFraction& progress, std::stop_token stop) const;

    Config config_;
};

// Installs the voice-activity model into "silero-vad" through the bundle flow
// (digest over every file of the folder) and records it in the inventory.
// pause() cancels; one instance serves one download.
class VadModelDownloader : public BundleDownloadCoordinator {
public:
    static constexpr std::int64_t kApproxBundleBytes = 885098;

    struct Config {
        // The "silero-vad" folder.
        QString cacheDir;
        std::shared_ptr<const VadModelLoader> loader;
        ModelInventoryStore* inventory = nullptr;
        QString expectedBundleHash;
        std::int64_t approxBundleBytes = kApproxBundleBytes;
        std::function<QDateTime()> clock;
    };

    explicit VadModelDownloader(Config config);
    static Config applicationConfig(const QString& cacheDir, ModelInventoryStore* inventory);

    QString engineDisplayName() const override { return QStringLiteral("Silero VAD"); }
    void start() override;

private:
    Config config_;
};

} // namespace wf
