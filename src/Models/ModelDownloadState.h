#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace wf {

// Progress of one file or bundle transfer.
struct ModelDownloadProgress {
    // The file or bundle being transferred ("ggml-large-v3.bin").
    QString fileLabel;
    // Bytes present so far, including those kept from an interrupted attempt.
    std::int64_t bytesDownloaded = 0;
    // Pinned size of the file, or of the bundle.
    std::int64_t totalBytes = 0;
    // 0 until a rate has been measured.
    double bytesPerSecond = 0;
    // Seconds left at that rate; absent while the rate is 0.
    std::optional<double> etaSeconds;

    // bytesDownloaded / totalBytes within [0, 1]; 0 for a total below 1.
    double fractionCompleted() const;

    // Progress of a transfer that only knows a fraction: the fraction clamped
    // to [0, 1] (NaN counts as 0) times `approxTotal`, truncated toward zero.
    static ModelDownloadProgress estimated(double fraction, std::int64_t approxTotal,
                                           const QString& fileLabel);

    bool operator==(const ModelDownloadProgress&) const = default;
};

// How a download run can end. No case carries user text: the download
// controllers word each one in German. `description()` is for logs.
struct ModelDownloadError {
    enum class Kind {
        hashMismatch,
        networkTimeout,
        httpError,
        ioError,
        unzipFailed,
        offline,
        cancelled,
        connectionLost,
        diskFull,
        tooLarge,
        insecureRedirect,
        tooManyRedirects,
    };

    Kind kind = Kind::ioError;
    // hashMismatch: the pinned and the computed digest (64 lowercase hex digits).
    QString expected;
    QString got;
    // hashMismatch, httpError, tooLarge, insecureRedirect, tooManyRedirects.
    QString fileLabel;
    // networkTimeout: the idle limit in seconds after which the transfer
    // counted as stalled.
    int afterSeconds = 0;
    // httpError: the answer's status; insecureRedirect, tooManyRedirects: the
    // status of the redirect that was not followed.
    int status = 0;
    // ioError, unzipFailed; connectionLost: the transport's own reason (English).
    QString message;
    // diskFull: the bytes the download still needs (0: unknown); tooLarge:
    // the pinned size the answer went past.
    std::int64_t bytes = 0;
    // diskFull: the bytes free on the volume (-1: unknown).
    std::int64_t availableBytes = -1;

    static ModelDownloadError hashMismatch(const QString& expected, const QString& got,
                                           const QString& fileLabel);
    static ModelDownloadError networkTimeout(int afterSeconds);
    static ModelDownloadError httpError(int status, const QString& fileLabel);
    static ModelDownloadError ioError(const QString& message);
    static ModelDownloadError unzipFailed(const QString& message);
    static ModelDownloadError offline();
    static ModelDownloadError cancelled();
    static ModelDownloadError connectionLost(const QString& reason);
    static ModelDownloadError diskFull(std::int64_t needed = 0, std::int64_t available = -1);
    static ModelDownloadError tooLarge(const QString& fileLabel, std::int64_t pinnedSize);
    static ModelDownloadError insecureRedirect(int status, const QString& fileLabel);
    static ModelDownloadError tooManyRedirects(int status, const QString& fileLabel);

    // Worth another attempt: a stall, a dropped connection, a 5xx answer or
    // local trouble that may pass.
    bool isTransient() const;
    // The case's name for log records ("connectionLost").
    QString kindName() const;
    // English, for logs: "httpError(503, ggml-large-v3.bin)".
    QString description() const;

    bool operator==(const ModelDownloadError&) const = default;
};

// One report on a download's state stream.
struct ModelDownloadState {
    enum class Kind { idle, downloading, verifying, paused, failed, completed };

    Kind kind = Kind::idle;
    // downloading.
    ModelDownloadProgress progress;
    // verifying, paused.
    QString fileLabel;
    // paused: bytes of the partial file kept for resuming.
    std::int64_t pausedAt = 0;
    // failed.
    ModelDownloadError error;

    static ModelDownloadState idle();
    static ModelDownloadState downloading(const ModelDownloadProgress& progress);
    static ModelDownloadState verifying(const QString& fileLabel);
    static ModelDownloadState paused(std::int64_t at, const QString& fileLabel);
    static ModelDownloadState failed(const ModelDownloadError& error);
    static ModelDownloadState completed();

    // completed or failed: nothing follows on the stream.
    bool isTerminal() const { return kind == Kind::completed || kind == Kind::failed; }
    // English, for logs and test output.
    QString description() const;

    bool operator==(const ModelDownloadState&) const = default;
};

} // namespace wf
