#pragma once

#include "Models/ModelCacheLocator.h"
#include "Models/ModelDownloadCoordinator.h"
#include "Models/StreamingDownloadHelper.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace wf {

class ModelInventoryStore;

// Installs the Whisper Large v3 ggml file into its folder: one verified file,
// the folder's ".verified" marker and the inventory entry. The one model
// download that can pause and later continue from its partial file.
class WhisperModelDownloader : public ModelDownloadCoordinator {
public:
    struct HashSet {
        QString binSHA256;
        std::int64_t binSize = 0;
    };
    struct Config {
        // The "whisper-large-v3" folder.
        QString cacheDir;
        QUrl binURL;
        HashSet hashes;
        // Absent: nothing is recorded.
        ModelInventoryStore* inventory = nullptr;
        StreamingTransferOptions options;
        // The installation date; default: now.
        std::function<QDateTime()> clock;
    };

    static constexpr const char* kFileName = "ggml-large-v3.bin";

    explicit WhisperModelDownloader(Config config);
    ~WhisperModelDownloader() override;

    // The application's pins: catalogue address and digest, 3,095,033,483 bytes.
    static Config applicationConfig(const QString& cacheDir, ModelInventoryStore* inventory);

    QString engineDisplayName() const override { return QStringLiteral("Whisper Large v3"); }
    std::shared_ptr<ModelDownloadStateStream> state() const override { return stream_; }
    void start() override;
    void pause() override;
    void resume() override;
    void cancel() override;

private:
    enum class Interruption { none, paused, cancelled };
    Interruption interruption() const;
    // Ends a run that was paused or cancelled before a step began.
    void endInterrupted(Interruption why, std::int64_t pausedAt, bool createdFolder);
    // Ends the run with `error`: logs it, drops the folder when this run made
    // it and it stayed empty, and sends the terminal state.
    void fail(const ModelDownloadError& error, bool createdFolder);
    std::int64_t partialSize() const;

    Config config_;
    ModelCacheLocator locator_;
    std::shared_ptr<ModelDownloadStateStream> stream_ = std::make_shared<ModelDownloadStateStream>();

    mutable std::mutex mutex_;
    bool isPaused_ = false;
    bool isCancelled_ = false;
    std::stop_source transfer_;
};

} // namespace wf
