/*
 * Takes the response head and body of one download attempt and turns them into bytes in the
 * partial file, progress states and at most one recorded failure. receiveResponse() has to accept
 * the head before receiveData() may write, since it settles whether the file is continued or
 * emptied. Both return false once the attempt is over, with the reason left in outcome().
 * bytesWritten_ follows the length of the file, bytesReceived_ only what this attempt added:
 * resuming at 400 and taking 100 bytes gives 500 and 100.
 */
#include "Models/StreamingDelegate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>
#include <unistd.h>

namespace wf {
namespace {

// The first byte position and the complete length of "bytes
// <first>-<last>/<length>"; absent when the value is not of that form, the
// length absent when it is "*".
struct ContentRange {
    std::int64_t first = 0;
    std::optional<std::int64_t> length;
};

std::optional<ContentRange> parseContentRange(const QByteArray& value) {
    const QByteArray trimmed = value.trimmed();
    if (!trimmed.toLower().startsWith("bytes ")) {
        return std::nullopt;
    }
    const QByteArray range = trimmed.mid(6).trimmed();
    const qsizetype dash = range.indexOf('-');
    if (dash <= 0) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong first = range.left(dash).toLongLong(&ok);
    if (!ok || first < 0) {
        return std::nullopt;
    }
    ContentRange parsed{first, std::nullopt};
    const qsizetype slash = range.indexOf('/', dash);
    if (slash > 0) {
        const qlonglong length = range.mid(slash + 1).trimmed().toLongLong(&ok);
        if (ok && length >= 0) {
            parsed.length = length;
        }
    }
    return parsed;
}

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// A used-up quota stops writing just as a full volume does, so both are reported as diskFull.
bool isVolumeFull(int code) {
    return code == ENOSPC || code == EDQUOT;
}

// A full volume with its figures: what the file still needs and what the
// volume of `fd` has free right now (-1 only when the volume cannot be asked).
ModelDownloadError volumeFull(int fd, std::int64_t stillNeeded) {
    struct statvfs info {};
    // f_bavail counts the blocks open to unprivileged processes, without the reserve kept for
    // root, in units of f_frsize.
    const std::int64_t available = ::fstatvfs(fd, &info) == 0 ? static_cast<std::int64_t>(info.f_bavail) *
                                                                    static_cast<std::int64_t>(info.f_frsize)
                                                              : -1;
    // At least 1 byte is reported as needed, so the need stays a positive figure even when no size
    // is pinned.
    return ModelDownloadError::diskFull(std::max<std::int64_t>(stillNeeded, 1), available);
}

} // namespace

StreamingDelegate::StreamingDelegate(int fd, std::int64_t initialOffset, std::int64_t expectedTotal,
                                     QString fileLabel, Clock clock, OnState onState)
    : fd_(fd)
    , initialOffset_(initialOffset)
    , expectedTotal_(expectedTotal)
    , fileLabel_(std::move(fileLabel))
    , clock_(std::move(clock))
    , onState_(std::move(onState))
    , bytesWritten_(initialOffset) {
    startTime_ = clock_();
    lastEmit_ = startTime_;
}

bool StreamingDelegate::receiveResponse(int status, const std::optional<QByteArray>& contentRange,
                                        std::optional<std::int64_t> contentLength) {
    if (status < 200 || status > 299) {
        finish(DownloadFailure::download(ModelDownloadError::httpError(status, fileLabel_)));
        return false;
    }
    const std::optional<ContentRange> range =
        status == 206 && contentRange ? parseContentRange(*contentRange) : std::nullopt;
    // The file's length once this answer is written, as far as its head tells.
    std::optional<std::int64_t> announced;
    // The total in Content-Range is preferred because it already names the whole file;
    // Content-Length covers just this body and needs the kept bytes added.
    if (range && range->length) {
        announced = range->length;
    } else if (contentLength) {
        // A 200 replaces what is there; anything else continues it.
        announced = (status == 200 ? 0 : initialOffset_) + *contentLength;
    }
    // Checked before anything is truncated, so a refused answer leaves the partial file resumable.
    // With 400 bytes kept, a pinned size of 1000 and a 206 announcing 700 without a total, 400 +
    // 700 = 1100 is refused; exactly 1000 passes.
    if (expectedTotal_ > 0 && announced && *announced > expectedTotal_) {
        finish(DownloadFailure::download(ModelDownloadError::tooLarge(fileLabel_, expectedTotal_)));
        return false;
    }
    if (status == 200 && initialOffset_ > 0) {
        // The server ignored the range and sends the whole file.
        return restartPartialFile();
    }
    if (status == 206) {
        const std::optional<std::int64_t> start = range ? std::optional(range->first) : std::nullopt;
        // An empty optional differs from every number, so a 206 with a missing or unreadable
        // Content-Range is treated like one that starts at the wrong byte.
        if (start != initialOffset_) {
            // Appending would put these bytes at the wrong place.
            if (restartPartialFile()) {
                finish(DownloadFailure::download(ModelDownloadError::connectionLost(
                    QStringLiteral("partial answer does not continue at byte %1 (Content-Range: %2)")
                        .arg(initialOffset_)
                        .arg(contentRange ? QString::fromLatin1(*contentRange) : QStringLiteral("none")))));
            }
            return false;
        }
    }
    return true;
}

bool StreamingDelegate::restartPartialFile() {
    // ftruncate() does not move the write position. Without the seek the next write would land at
    // the old offset and leave a gap of zeros before it.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        // errno is saved first, since the calls that build the failure may overwrite it.
        const int code = errno;
        finish(DownloadFailure::download(isVolumeFull(code)
                                             ? volumeFull(fd_, expectedTotal_)
                                             : ModelDownloadError::ioError(systemError(code))));
        return false;
    }
    initialOffset_ = 0;
    bytesWritten_ = 0;
    return true;
}

bool StreamingDelegate::receiveData(const char* data, std::size_t size) {
    // The chunk is judged as a whole: with 990 of 1000 bytes written, 10 more are accepted, while
    // 20 are refused without writing the 10 that would fit.
    if (expectedTotal_ > 0 && bytesWritten_ + static_cast<std::int64_t>(size) > expectedTotal_) {
        // More than the file can be: an endless or wrong answer.
        finish(DownloadFailure::download(ModelDownloadError::tooLarge(fileLabel_, expectedTotal_)));
        return false;
    }
    std::size_t done = 0;
    // write() may take less than it was given, so the rest is offered again until the chunk is
    // down or an error ends it.
    while (done < size) {
        const ssize_t written = ::write(fd_, data + done, size - done);
        if (written < 0) {
            const int code = errno;
            if (code == EINTR) {
                continue;
            }
            // Without a pinned size the chunk that did not fit is all that is known.
            const std::int64_t rest = static_cast<std::int64_t>(size - done);
            // The counters move only after a complete chunk, so the part already written is
            // subtracted here: of 1000 bytes with 600 counted and 50 of this chunk done, 350 are
            // still needed.
            const std::int64_t stillNeeded =
                expectedTotal_ > 0 ? expectedTotal_ - bytesWritten_ - static_cast<std::int64_t>(done) : rest;
            finish(DownloadFailure::download(isVolumeFull(code)
                                                 ? volumeFull(fd_, stillNeeded)
                                                 : ModelDownloadError::ioError(systemError(code))));
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    bytesWritten_ += static_cast<std::int64_t>(size);
    bytesReceived_ += static_cast<std::int64_t>(size);
    emitProgressIfDue();
    return true;
}

void StreamingDelegate::finish(const DownloadFailure& failure) {
    // Keeping the first outcome preserves the real cause when the aborted transfer leads to
    // further failures.
    if (!outcome_) {
        outcome_ = failure;
    }
}

void StreamingDelegate::emitProgressIfDue() {
    const auto now = clock_();
    // lastEmit_ starts at the construction time, so nothing is reported in the first 100 ms, and a
    // last chunk that follows a report too closely gets none of its own.
    if (now - lastEmit_ < kProgressInterval) {
        return;
    }
    lastEmit_ = now;
    const double elapsed = std::chrono::duration<double>(now - startTime_).count();
    double rate = 0;
    if (now - startTime_ > kRateWarmUp) {
        // Only this attempt's bytes count, or a resumed file would show an inflated rate: resumed
        // at 400 MB and at 600 MB after 10 s gives 20 MB/s, and with 1000 MB in total 20 s remain.
        rate = static_cast<double>(std::max<std::int64_t>(bytesWritten_ - initialOffset_, 0)) / elapsed;
    }
    ModelDownloadProgress progress;
    progress.fileLabel = fileLabel_;
    progress.bytesDownloaded = bytesWritten_;
    progress.totalBytes = expectedTotal_;
    progress.bytesPerSecond = rate;
    // Without a rate the remaining time keeps its default, which also avoids a division by zero.
    if (rate > 0) {
        progress.etaSeconds =
            static_cast<double>(std::max<std::int64_t>(expectedTotal_ - bytesWritten_, 0)) / rate;
    }
    if (onState_) {
        onState_(ModelDownloadState::downloading(progress));
    }
}

} // namespace wf
