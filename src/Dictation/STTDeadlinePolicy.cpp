/*
 * Turns the two failures of a guarded engine call, a passed deadline or the engine's own error,
 * into log and banner text, and computes the time limits for that call. The free functions each
 * test for the deadline first and otherwise forward to the engine error. thrownError flattens an
 * exception into the same error type, so callers handle one kind of failure.
 */
#include "Dictation/STTDeadlinePolicy.h"

#include <QLocale>
#include <fmt/format.h>

#include <system_error>

namespace wf {

namespace {

std::chrono::nanoseconds seconds(double value) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(value));
}

} // namespace

QString STTDeadlineExceeded::description() const {
    const double secs = std::chrono::duration<double>(limit).count();
    std::string text = fmt::format("{}", secs);
    // A whole number can format without a fraction: "35" becomes "35.0", while "32.5" or an
    // exponent form stays as it is.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return QStringLiteral("STT-Frist überschritten (%1 seconds), Engine %2")
        .arg(QString::fromStdString(text),
             engineStillBusy ? QStringLiteral("hängt") : QStringLiteral("abgebrochen"));
}

QString description(const STTStageError& error) {
    if (const auto* deadline = std::get_if<STTDeadlineExceeded>(&error)) {
        return deadline->description();
    }
    return std::get<TranscriptionError>(error).description();
}

QString userText(const STTStageError& error) {
    if (const auto* deadline = std::get_if<STTDeadlineExceeded>(&error)) {
        const double secs = std::chrono::duration<double>(deadline->limit).count();
        return QStringLiteral("STT-Frist überschritten (%1 Sekunden), Engine %2")
            .arg(QLocale(QLocale::German, QLocale::Germany).toString(secs, 'g', 6),
                 deadline->engineStillBusy ? QStringLiteral("hängt") : QStringLiteral("abgebrochen"));
    }
    return std::get<TranscriptionError>(error).userMessage();
}

LogError logError(const STTStageError& error) {
    if (const auto* deadline = std::get_if<STTDeadlineExceeded>(&error)) {
        return {QStringLiteral("STTDeadlineExceeded"), deadline->description()};
    }
    return std::get<TranscriptionError>(error).logError();
}

std::chrono::nanoseconds STTDeadlinePolicy::limit(double audioSeconds) const {
    // With the default values, 10 seconds of audio give 30 + 0.5 * 10 = 35 seconds.
    return seconds(baseSeconds + secondsPerAudioSecond * audioSeconds);
}

std::chrono::nanoseconds STTDeadlinePolicy::abortGrace() const {
    return seconds(abortGraceSeconds);
}

TranscriptionError STTDeadlinePolicy::thrownError(const std::exception_ptr& exception) {
    // Rethrowing is the way to reach the type behind an exception_ptr. system_error derives from
    // std::exception, so its handler must come first; a null pointer or a foreign type falls
    // through to the last return.
    try {
        if (exception) {
            std::rethrow_exception(exception);
        }
    } catch (const std::system_error& error) {
        return TranscriptionError::other(QStringLiteral("std::system_error"),
                                         QString::fromUtf8(error.what()));
    } catch (const std::exception& error) {
        return TranscriptionError::other(QStringLiteral("std::exception"), QString::fromUtf8(error.what()));
    } catch (...) {
    }
    return TranscriptionError::other(QStringLiteral("STTDeadlinePolicy"),
                                     QStringLiteral("unknown exception"));
}

} // namespace wf
