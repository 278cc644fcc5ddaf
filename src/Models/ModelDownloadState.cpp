/*
 * Builds and describes the values a download reports: its progress, its errors and its states.
 * Each error factory, and each state factory except the idle one, starts from a default object,
 * sets the kind and fills in just the fields that kind uses, so a reader must check the kind
 * before trusting a field. A failed state holds its error, and its text wraps the error's own
 * text.
 */
#include "Models/ModelDownloadState.h"

#include <algorithm>
#include <cmath>

namespace wf {

// A total of zero or less means no usable size and gives 0, which also avoids dividing by zero.
// The clamp covers a server sending more than expected: 120 of 100 bytes gives 1.0, not 1.2.
double ModelDownloadProgress::fractionCompleted() const {
    if (totalBytes < 1) {
        return 0;
    }
    // Both operands are converted first, because integer division would stay at 0 until the last
    // byte.
    const double fraction = static_cast<double>(bytesDownloaded) / static_cast<double>(totalBytes);
    return std::clamp(fraction, 0.0, 1.0);
}

// Works back from a fraction to a byte count, for sources that report only a fraction. The product
// is cut, not rounded: 0.5 of 2001 bytes gives 1000. Speed and remaining time keep their defaults.
ModelDownloadProgress ModelDownloadProgress::estimated(double fraction, std::int64_t approxTotal,
                                                       const QString& fileLabel) {
    // NaN is handled separately because std::clamp would pass it through, and converting NaN to an
    // integer is undefined behaviour.
    const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    ModelDownloadProgress progress;
    progress.fileLabel = fileLabel;
    progress.bytesDownloaded =
        static_cast<std::int64_t>(std::trunc(clamped * static_cast<double>(approxTotal)));
    progress.totalBytes = approxTotal;
    return progress;
}

ModelDownloadError ModelDownloadError::hashMismatch(const QString& expected, const QString& got,
                                                    const QString& fileLabel) {
    ModelDownloadError error;
    error.kind = Kind::hashMismatch;
    error.expected = expected;
    error.got = got;
    error.fileLabel = fileLabel;
    return error;
}

ModelDownloadError ModelDownloadError::networkTimeout(int afterSeconds) {
    ModelDownloadError error;
    error.kind = Kind::networkTimeout;
    error.afterSeconds = afterSeconds;
    return error;
}

ModelDownloadError ModelDownloadError::httpError(int status, const QString& fileLabel) {
    ModelDownloadError error;
    error.kind = Kind::httpError;
    error.status = status;
    error.fileLabel = fileLabel;
    return error;
}

ModelDownloadError ModelDownloadError::ioError(const QString& message) {
    ModelDownloadError error;
    error.kind = Kind::ioError;
    error.message = message;
    return error;
}

ModelDownloadError ModelDownloadError::unzipFailed(const QString& message) {
    ModelDownloadError error;
    error.kind = Kind::unzipFailed;
    error.message = message;
    return error;
}

ModelDownloadError ModelDownloadError::offline() {
    ModelDownloadError error;
    error.kind = Kind::offline;
    return error;
}

ModelDownloadError ModelDownloadError::cancelled() {
    ModelDownloadError error;
    error.kind = Kind::cancelled;
    return error;
}

// The reason is stored in `message`, the same field the I/O and unzip errors use.
ModelDownloadError ModelDownloadError::connectionLost(const QString& reason) {
    ModelDownloadError error;
    error.kind = Kind::connectionLost;
    error.message = reason;
    return error;
}

// description() prints a need of 0 or less as unknown, but an available amount only when it is
// negative, because 0 bytes free is a real reading.
ModelDownloadError ModelDownloadError::diskFull(std::int64_t needed, std::int64_t available) {
    ModelDownloadError error;
    error.kind = Kind::diskFull;
    error.bytes = needed;
    error.availableBytes = available;
    return error;
}

// `bytes` holds the pinned size here but the space needed in diskFull(), so its meaning depends on
// the kind.
ModelDownloadError ModelDownloadError::tooLarge(const QString& fileLabel, std::int64_t pinnedSize) {
    ModelDownloadError error;
    error.kind = Kind::tooLarge;
    error.fileLabel = fileLabel;
    error.bytes = pinnedSize;
    return error;
}

ModelDownloadError ModelDownloadError::insecureRedirect(int status, const QString& fileLabel) {
    ModelDownloadError error;
    error.kind = Kind::insecureRedirect;
    error.status = status;
    error.fileLabel = fileLabel;
    return error;
}

ModelDownloadError ModelDownloadError::tooManyRedirects(int status, const QString& fileLabel) {
    ModelDownloadError error;
    error.kind = Kind::tooManyRedirects;
    error.status = status;
    error.fileLabel = fileLabel;
    return error;
}

// Decides by kind alone, except for HTTP errors, where the status counts: 503 is transient, 404 is
// not. The remaining kinds are listed instead of using a default branch, so a compiler can warn
// when a new kind is left out.
bool ModelDownloadError::isTransient() const {
    switch (kind) {
    case Kind::networkTimeout:
    case Kind::ioError:
    case Kind::connectionLost:
        return true;
    case Kind::httpError:
        return status >= 500 && status <= 599;
    case Kind::hashMismatch:
    case Kind::unzipFailed:
    case Kind::offline:
    case Kind::cancelled:
    case Kind::diskFull:
    case Kind::tooLarge:
    case Kind::insecureRedirect:
    case Kind::tooManyRedirects:
        break;
    }
    return false;
}

// ModelDownloadLog writes these names as the "error" value of its metadata, so changing one also
// changes what a log search has to look for.
QString ModelDownloadError::kindName() const {
    switch (kind) {
    case Kind::hashMismatch:
        return QStringLiteral("hashMismatch");
    case Kind::networkTimeout:
        return QStringLiteral("networkTimeout");
    case Kind::httpError:
        return QStringLiteral("httpError");
    case Kind::ioError:
        return QStringLiteral("ioError");
    case Kind::unzipFailed:
        return QStringLiteral("unzipFailed");
    case Kind::offline:
        return QStringLiteral("offline");
    case Kind::cancelled:
        return QStringLiteral("cancelled");
    case Kind::connectionLost:
        return QStringLiteral("connectionLost");
    case Kind::diskFull:
        return QStringLiteral("diskFull");
    case Kind::tooLarge:
        return QStringLiteral("tooLarge");
    case Kind::insecureRedirect:
        return QStringLiteral("insecureRedirect");
    case Kind::tooManyRedirects:
        return QStringLiteral("tooManyRedirects");
    }
    return {};
}

QString ModelDownloadError::description() const {
    switch (kind) {
    case Kind::hashMismatch:
        // The three-argument form of arg() substitutes in one pass, so a "%2" inside an inserted
        // text is not taken for a placeholder.
        return QStringLiteral("hashMismatch(expected %1, got %2, %3)").arg(expected, got, fileLabel);
    case Kind::networkTimeout:
        return QStringLiteral("networkTimeout(%1 s)").arg(afterSeconds);
    case Kind::httpError:
        // The number goes in first and the label last, so a percent sequence in the label is not
        // replaced by a later arg() call.
        return QStringLiteral("httpError(%1, %2)").arg(status).arg(fileLabel);
    case Kind::ioError:
        return QStringLiteral("ioError(%1)").arg(message);
    case Kind::unzipFailed:
        return QStringLiteral("unzipFailed(%1)").arg(message);
    case Kind::offline:
        return QStringLiteral("offline");
    case Kind::cancelled:
        return QStringLiteral("cancelled");
    case Kind::connectionLost:
        return QStringLiteral("connectionLost(%1)").arg(message);
    case Kind::diskFull:
        // The unit belongs to the inserted text, so an unknown amount appears without "B": a need
        // of 0 with 500 bytes available gives "diskFull(needs unknown, 500 B free)".
        return QStringLiteral("diskFull(needs %1, %2 free)")
            .arg(bytes > 0 ? QStringLiteral("%1 B").arg(bytes) : QStringLiteral("unknown"),
                 availableBytes >= 0 ? QStringLiteral("%1 B").arg(availableBytes)
                                     : QStringLiteral("unknown"));
    case Kind::tooLarge:
        return QStringLiteral("tooLarge(%1, over %2 B)").arg(fileLabel).arg(bytes);
    case Kind::insecureRedirect:
        return QStringLiteral("insecureRedirect(%1, %2)").arg(status).arg(fileLabel);
    case Kind::tooManyRedirects:
        return QStringLiteral("tooManyRedirects(%1, %2)").arg(status).arg(fileLabel);
    }
    return {};
}

// Relies on the default member values, so the default kind has to remain idle.
ModelDownloadState ModelDownloadState::idle() {
    return {};
}

ModelDownloadState ModelDownloadState::downloading(const ModelDownloadProgress& progress) {
    ModelDownloadState state;
    state.kind = Kind::downloading;
    state.progress = progress;
    return state;
}

// The label goes into the state's own field, whereas a downloading state carries it inside
// `progress` and a failed one inside `error`.
ModelDownloadState ModelDownloadState::verifying(const QString& fileLabel) {
    ModelDownloadState state;
    state.kind = Kind::verifying;
    state.fileLabel = fileLabel;
    return state;
}

ModelDownloadState ModelDownloadState::paused(std::int64_t at, const QString& fileLabel) {
    ModelDownloadState state;
    state.kind = Kind::paused;
    state.pausedAt = at;
    state.fileLabel = fileLabel;
    return state;
}

ModelDownloadState ModelDownloadState::failed(const ModelDownloadError& error) {
    ModelDownloadState state;
    state.kind = Kind::failed;
    state.error = error;
    return state;
}

ModelDownloadState ModelDownloadState::completed() {
    ModelDownloadState state;
    state.kind = Kind::completed;
    return state;
}

QString ModelDownloadState::description() const {
    switch (kind) {
    case Kind::idle:
        return QStringLiteral("idle");
    case Kind::downloading:
        // The remaining time brings its own comma and disappears entirely when unknown:
        // "downloading(a.bin, 50/100 B, 10 B/s, eta 5 s)" becomes "downloading(a.bin, 50/100 B, 10
        // B/s)".
        return QStringLiteral("downloading(%1, %2/%3 B, %4 B/s%5)")
            .arg(progress.fileLabel)
            .arg(progress.bytesDownloaded)
            .arg(progress.totalBytes)
            .arg(progress.bytesPerSecond)
            .arg(progress.etaSeconds ? QStringLiteral(", eta %1 s").arg(*progress.etaSeconds) : QString());
    case Kind::verifying:
        return QStringLiteral("verifying(%1)").arg(fileLabel);
    case Kind::paused:
        return QStringLiteral("paused(%1 B, %2)").arg(pausedAt).arg(fileLabel);
    case Kind::failed:
        // Nests the error's text, for example "failed(httpError(404, a.bin))".
        return QStringLiteral("failed(%1)").arg(error.description());
    case Kind::completed:
        return QStringLiteral("completed");
    }
    return {};
}

} // namespace wf
