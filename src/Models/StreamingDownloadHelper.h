#pragma once

#include "Models/DownloadFailure.h"
#include "Models/ModelDownloadState.h"

#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace wf {

// How model files are fetched. The defaults are the application's; tests
// shorten the waits and trust their own certificate authority.
struct StreamingTransferOptions {
    // A request that receives no byte of the file for this long fails: with
    // networkTimeout, or offline when it never got connected. Counted from
    // its start, so a server that goes silent before the first byte is
    // noticed as soon as one that stalls later.
    std::chrono::seconds idleTimeout{60};
    // Waits before the second, third and fourth attempt after a transient failure.
    std::vector<std::chrono::milliseconds> backoff{std::chrono::seconds(2), std::chrono::seconds(8),
                                                   std::chrono::seconds(30)};
    // Extra PEM certificate authorities to trust; empty: the system's store.
    // Peer and host are always verified.
    QString caFile;
    // Time source of progress throttling and rates; default: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // Bytes free for the user on the volume of a folder, absent when unknown;
    // default: statvfs.
    std::function<std::optional<std::int64_t>(const QString& folder)> freeSpace;
    // Redirects followed per attempt before the attempt fails.
    int maxRedirects = 10;
};

// One model file to fetch: from `url` into `finalPath` (through the partial
// file `finalPath` + ".tmp"), accepted when its SHA-256 equals `sha256`.
struct ModelFileDownload {
    QUrl url;
    QString finalPath;
    // Pinned size: progress total and the most the file may hold; when a
    // partial file has reached it, it is checked before anything more is
    // requested. 0: unknown, nothing is limited.
    std::int64_t expectedSize = 0;
    QString sha256;
    QString fileLabel;
    // Accepts the complete partial file in place of the digest comparison
    // (for a file whose digest is not pinned): installs it at `finalPath` or
    // fails (and removes it). Unset: verifyAndInstall with `sha256`.
    std::function<DownloadResult(const QString& tmpPath, const QString& finalPath)> install;
};

// Resumable, verified downloads of single files over HTTPS with libcurl.
// Stateless; every function runs on the calling (worker) thread and blocks.
// A stop requested on `stop` cancels the transfer or a retry wait at once.
struct StreamingDownloadHelper {
    using OnState = std::function<void(const ModelDownloadState&)>;
    using Operation = std::function<DownloadResult()>;

    static constexpr std::int64_t kDigestChunkBytes = 4 * 1024 * 1024;

    // One attempt: GET `url`, continuing the partial file at `tmpPath` with
    // "Range: bytes=<size>-" when it holds bytes (it is created when missing).
    // Redirects are followed only to https addresses; `onState` receives
    // throttled `downloading` states on this thread. The file never grows
    // past `expectedTotal` (when above 0). Failures: httpError (any non-2xx
    // answer), insecureRedirect, tooManyRedirects, tooLarge, offline (name
    // resolution or connection failed), networkTimeout (nothing arrived for
    // the idle limit; marked not worth retrying when no byte of the body had
    // come), connectionLost, diskFull, cancelled, ioError; trouble opening or
    // seeking the partial file is a file failure. A failed attempt leaves the
    // partial file only when it holds bytes, and never after tooLarge.
    static DownloadResult streamIntoTmp(const QUrl& url, const QString& tmpPath, std::int64_t expectedTotal,
                                        const QString& fileLabel, const StreamingTransferOptions& options,
                                        const OnState& onState, const std::stop_token& stop);

    // The file's SHA-256 in 64 lowercase hex digits, read in 4 MiB chunks;
    // the system's description when the file cannot be read.
    static std::expected<QString, QString> sha256(const QString& path);

    // Runs `operation` until it succeeds, failing at once on anything but a
    // transient download error; after a transient one waits the next entry of
    // `backoff` and tries again, so at most backoff.size() + 1 runs. A stop
    // (or `isAborted`, checked after each failure and each wait) ends it with
    // `cancelled`; a stop also cuts a wait short.
    static DownloadResult retryingTransient(const std::vector<std::chrono::milliseconds>& backoff,
                                            std::stop_token stop, const std::function<bool()>& isAborted,
                                            const Operation& operation);

    // A transient download error not marked `noRetry`.
    static bool isRetryableTransient(const DownloadFailure& failure);

    // Checks the partial file against the pinned digest (exact, lowercase
    // comparison): a match replaces `finalPath` with it in one rename, a
    // mismatch deletes it and fails with hashMismatch.
    static DownloadResult verifyAndInstall(const QString& tmpPath, const QString& finalPath,
                                           const QString& expectedSHA256, const QString& fileLabel);

    // Puts `replacement` in the place of `target` with one rename(2).
    static std::expected<void, QString> atomicReplace(const QString& target, const QString& replacement);

    // The whole sequence for one file: a partial file that already has the
    // pinned size is verified first (installed when it matches, else
    // restarted), a volume without room for the rest ends it with diskFull
    // before any request, then attempts are retried on `options.backoff` (an
    // answer 416 is handled like a complete partial file), then the result is
    // verified and installed. `onState` gets the attempts' `downloading`
    // states and `verifying` before each digest check.
    static DownloadResult download(const ModelFileDownload& file, const StreamingTransferOptions& options,
                                   const OnState& onState, std::stop_token stop);

    // Bytes free for the user on the volume of `folder` (statvfs: f_bavail ×
    // f_frsize); absent when the volume reports nothing.
    static std::optional<std::int64_t> systemFreeSpace(const QString& folder);
};

} // namespace wf
