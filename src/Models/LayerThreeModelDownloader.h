#pragma once

#include "Models/ModelCatalogue.h"
#include "Models/StreamingDownloadHelper.h"

#include <QString>
#include <QUrl>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

namespace wf {

// Fetches one GGUF language-model file into its folder and returns the path
// of the installed file: an installed file that checks out is kept without a
// request; otherwise, after a free-space check, the file is streamed (resumed
// from "<file>.tmp"), retried, taken from the fallback address when the
// primary fails on the network, and installed only after it checks out.
// Writes no logs except the digest of a file accepted without a pinned one.
// fetch() blocks its worker; cancel() works from any thread.
class LayerThreeModelDownloader {
public:
    struct HashSpec {
        // Empty when the digest is not pinned: the file is then accepted when
        // it has exactly `sizeBytes` and starts with the GGUF magic.
        QString sha256;
        std::int64_t sizeBytes = 0;
    };
    struct URLSet {
        QUrl primary;
        std::optional<QUrl> fallback;
    };
    // Bytes free for the user on the volume of a folder; absent when unknown.
    using FreeSpace = std::function<std::optional<std::int64_t>(const QString& folder)>;
    using OnProgress = std::function<void(const ModelDownloadProgress&)>;

    struct Config {
        QString cacheDir;
        QString fileName;
        HashSpec hash;
        URLSet urls;
        StreamingTransferOptions options;
        // Called on the worker.
        OnProgress onProgress;
        // Default: statvfs (f_bavail × f_frsize); also the transfer's check
        // unless `options.freeSpace` is set.
        FreeSpace freeSpace;
    };

    // 15 GiB, for every model.
    static constexpr std::int64_t kRequiredFreeBytes = 16106127360;

    explicit LayerThreeModelDownloader(Config config);

    // The catalogue's folder name, file, pins and addresses of a language
    // model (on `host`, by default the hub).
    static Config applicationConfig(CatalogueModel model, const QString& modelsRoot,
                                    const QString& host = ModelCatalogue::hubHost());

    // Once per instance. A cancel() before or during it ends it with cancelled.
    std::expected<QString, DownloadFailure> fetch();
    void cancel();

    // Whether the fallback address may do better: failures of the network or
    // of the primary server, not local ones, a mismatch or a cancel.
    static bool shouldFallback(const ModelDownloadError& error);

private:
    bool isInstalled(const QString& finalPath) const;
    DownloadResult downloadFrom(const QUrl& url, const QString& finalPath, const std::stop_token& stop);
    DownloadResult acceptUnpinned(const QString& tmpPath, const QString& finalPath) const;

    Config config_;
    // Thread-safe on its own; requested by cancel().
    std::stop_source transfer_;
};

} // namespace wf
