#pragma once

#include "Models/LayerThreeModelDownloader.h"
#include "Models/ModelDownloadStatus.h"

#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>

namespace wf {

class SerialQueue;

// One downloadable Layer-3 language-model file for the settings rows, the
// banners, the quick settings and the Layer-3 health monitor: installed,
// downloading or failed, with progress and the bytes ready to resume; starts,
// cancels and deletes it. Downloads run one after another on the
// controller's own worker; results and progress come back queued to the GUI
// thread. GUI thread only.
class LLMModelDownloadController : public QObject, public LayerThreeModelDownloadStatus {
    Q_OBJECT

public:
    // `config.onProgress` is set by the controller.
    explicit LLMModelDownloadController(LayerThreeModelDownloader::Config config, QObject* parent = nullptr);
    // Cancels a running download and waits for the worker.
    ~LLMModelDownloadController() override;

    LLMModelDownloadState state() const override { return state_; }
    QString modelFileURL() const;
    std::int64_t expectedTotalBytes() const { return config_.hash.sizeBytes; }
    // Bytes in the partial file while not installed and not downloading.
    std::optional<std::int64_t> resumableBytes() const;
    bool isDownloading() const { return downloader_ != nullptr; }

    // installed (with the file's size) when the file is in place, else
    // notInstalled; a running download's state is left alone.
    void refreshInstalledState();
    void startDownload();
    // Stops the download; the state settles at once on notInstalled (or
    // installed when a file is in place) and the partial file stays.
    void cancelDownload();
    // Stops any download and removes the file and the partial file.
    void deleteModel();

    static QString humanMessage(const DownloadFailure& failure);

Q_SIGNALS:
    void stateChanged();

private:
    void setState(const LLMModelDownloadState& state);
    void finishRun(std::uint64_t run, const std::expected<QString, DownloadFailure>& result);
    void removeFiles() const;

    LayerThreeModelDownloader::Config config_;
    LLMModelDownloadState state_;
    std::shared_ptr<LayerThreeModelDownloader> downloader_;
    // The current run; results and progress of older runs are dropped.
    std::uint64_t run_ = 0;
    std::unique_ptr<SerialQueue> worker_;
};

} // namespace wf
