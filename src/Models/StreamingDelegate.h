#pragma once

#include "Models/DownloadFailure.h"
#include "Models/ModelDownloadState.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace wf {

// The receiving end of one download attempt: writes the accepted response
// body to the partial file, restarts it when the server ignores the range,
// never lets the file grow past its pinned size, reports throttled progress
// and keeps the attempt's first outcome. Lives on the thread that runs the
// transfer; not thread-safe.
class StreamingDelegate {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using OnState = std::function<void(const ModelDownloadState&)>;

    // Progress is reported at most this often.
    static constexpr std::chrono::milliseconds kProgressInterval{100};
    // No rate is measured before this much of the attempt has passed.
    static constexpr std::chrono::milliseconds kRateWarmUp{500};

    // `fd` is open for writing on the partial file and positioned at its end
    // (`initialOffset` bytes); the delegate does not close it. An
    // `expectedTotal` above 0 is the most the file may hold.
    StreamingDelegate(int fd, std::int64_t initialOffset, std::int64_t expectedTotal, QString fileLabel,
                      Clock clock, OnState onState);

    // The final response head of the attempt. Accepts any 2xx: a 200 to a
    // ranged request empties the partial file first, a 206 must continue at
    // the requested offset (else the partial file is emptied and the attempt
    // ends as connectionLost). Any other status ends the attempt with
    // httpError; an answer whose Content-Length or Content-Range total would
    // take the file past its pinned size ends it with tooLarge before a byte
    // is written. False when the response is refused; the outcome is then set.
    bool receiveResponse(int status, const std::optional<QByteArray>& contentRange,
                         std::optional<std::int64_t> contentLength = std::nullopt);

    // Appends body bytes; false when they would take the file past its pinned
    // size (tooLarge, nothing of them written) or writing fails (diskFull when
    // the volume is full, else ioError).
    bool receiveData(const char* data, std::size_t size);

    // Records the attempt's outcome; only the first one counts.
    void finish(const DownloadFailure& failure);
    const std::optional<DownloadFailure>& outcome() const { return outcome_; }

    std::int64_t initialOffset() const { return initialOffset_; }
    std::int64_t bytesWritten() const { return bytesWritten_; }
    // Body bytes this attempt has received and written.
    std::int64_t bytesReceived() const { return bytesReceived_; }

private:
    bool restartPartialFile();
    void emitProgressIfDue();

    int fd_;
    std::int64_t initialOffset_;
    std::int64_t expectedTotal_;
    QString fileLabel_;
    Clock clock_;
    OnState onState_;
    std::int64_t bytesWritten_;
    std::int64_t bytesReceived_ = 0;
    std::chrono::steady_clock::time_point startTime_;
    std::chrono::steady_clock::time_point lastEmit_;
    std::optional<DownloadFailure> outcome_;
};

} // namespace wf
