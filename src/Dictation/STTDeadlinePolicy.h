#pragma once

#include "Transcription/TranscriptionEngine.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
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
QString description(const STTStageError& error);
LogError logError(const STTStageError& error);

// A one-shot rendezvous between a guarded operation and its waiter. The first
// `finish` stores the outcome (a later one replaces it); every wait either sees
// a stored outcome at once or times out. Thread-safe.
template <class T> class OutcomeLatch {
public:
    using Outcome = TranscriptionExpected<T>;

    void finish(Outcome outcome) {
        {
            std::lock_guard lock(mutex_);
            outcome_.emplace(std::move(outcome));
        }
        settled_.notify_all();
    }

    // The outcome, or none when `limit` passes first (steady clock).
    std::optional<Outcome> wait(std::chrono::nanoseconds limit) {
        std::unique_lock lock(mutex_);
        if (!settled_.wait_for(lock, limit, [this] { return outcome_.has_value(); })) {
            return std::nullopt;
        }
        return *outcome_;
    }

private:
    std::mutex mutex_;
    std::condition_variable settled_;
    std::optional<Outcome> outcome_;
};

// The deadline of one engine call: base + per audio second, then a grace
// after cancelling. The call runs on a thread of its own; after the grace it
// is abandoned (never joined) and keeps everything it uses alive itself.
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
        auto latch = std::make_shared<OutcomeLatch<T>>();
        auto stop = std::make_shared<std::stop_source>();
        try {
            std::thread([latch, stop, operation = std::move(operation)]() mutable {
                latch->finish(operation(stop->get_token()));
            }).detach();
        } catch (const std::system_error& error) {
            return std::unexpected(STTStageError(
                TranscriptionError::other(QStringLiteral("std::system_error"), QString::fromUtf8(error.what()))));
        }
        if (auto first = latch->wait(limit)) {
            if (*first) {
                return value(std::move(*first));
            }
            return std::unexpected(STTStageError(first->error()));
        }
        stop->request_stop();
        auto second = latch->wait(abortGrace());
        if (second && *second) {
            return value(std::move(*second));
        }
        return std::unexpected(STTStageError(STTDeadlineExceeded{limit, !second.has_value()}));
    }

private:
    template <class T> static std::expected<T, STTStageError> value(TranscriptionExpected<T> outcome) {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*outcome);
        }
    }
};

} // namespace wf
