#pragma once

#include "Foundation/Deadline.h"
#include "Transcription/TranscriptionEngine.h"

#include <QString>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <variant>

namespace wf {

// The speech-to-text deadline passed.
struct STTDeadlineExceeded {
    std::chrono::nanoseconds limit{0};
    bool engineStillBusy = false; // the call had not returned even after the grace

    // "STT-Frist überschritten (35.0 seconds), Engine hängt" / "… abgebrochen".
    QString description() const;
    bool operator==(const STTDeadlineExceeded&) const = default;
};

// What a guarded engine call can fail with: the engine's own error, or the deadline.
using STTStageError = std::variant<TranscriptionError, STTDeadlineExceeded>;
// English, for the logs.
QString description(const STTStageError& error);
// German, for the banner.
QString userText(const STTStageError& error);
LogError logError(const STTStageError& error);

// The deadline of one engine call: base + per audio second, then a grace
// after cancelling. The call runs as the operation of raceDeadline; after the
// grace it is abandoned and keeps everything it uses alive itself.
struct STTDeadlinePolicy {
    double baseSeconds = 30;
    double secondsPerAudioSecond = 0.5;
    double abortGraceSeconds = 3;

    std::chrono::nanoseconds limit(double audioSeconds) const;
    std::chrono::nanoseconds abortGrace() const;

    // Runs `operation(stop)`; returns its value or error when it answers within
    // `limit`; otherwise requests stop and waits the grace: a value then is
    // used, an error becomes STTDeadlineExceeded{engineStillBusy: false}, no
    // answer STTDeadlineExceeded{engineStillBusy: true}. Blocks the caller.
    template <class T, class Op>
    std::expected<T, STTStageError> run(std::chrono::nanoseconds limit, Op operation) const {
        const auto started = std::chrono::steady_clock::now();
        auto raced = raceDeadline(
            std::max(limit, std::chrono::nanoseconds(1)),
            [operation = std::move(operation)](std::stop_token stop) mutable { return operation(stop); }, {},
            abortGrace());
        if (!raced) {
            if (raced.error().failure == DeadlineFailure::threw) {
                return std::unexpected(STTStageError(thrownError(raced.error().exception)));
            }
            return std::unexpected(STTStageError(STTDeadlineExceeded{limit, true}));
        }
        if (*raced) {
            return value(std::move(*raced));
        }
        // An error within the limit is the engine's; one in the grace means it gave up when asked to.
        if (std::chrono::steady_clock::now() - started >= limit) {
            return std::unexpected(STTStageError(STTDeadlineExceeded{limit, false}));
        }
        return std::unexpected(STTStageError(raced->error()));
    }

private:
    // What a throwing operation (or a thread that could not start) becomes.
    static TranscriptionError thrownError(const std::exception_ptr& exception);
    template <class T> static std::expected<T, STTStageError> value(TranscriptionExpected<T> outcome) {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*outcome);
        }
    }
};

} // namespace wf
