#include "Dictation/STTDeadlinePolicy.h"

#include <fmt/format.h>

namespace wf {

namespace {

std::chrono::nanoseconds seconds(double value) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(value));
}

} // namespace

QString STTDeadlineExceeded::description() const {
    const double secs = std::chrono::duration<double>(limit).count();
    std::string text = fmt::format("{}", secs);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return QStringLiteral("STT-Frist überschritten (%1 seconds), Engine %2")
        .arg(QString::fromStdString(text), engineStillBusy ? QStringLiteral("hängt") : QStringLiteral("abgebrochen"));
}

QString description(const STTStageError& error) {
    if (const auto* deadline = std::get_if<STTDeadlineExceeded>(&error)) {
        return deadline->description();
    }
    return std::get<TranscriptionError>(error).description();
}

LogError logError(const STTStageError& error) {
    if (const auto* deadline = std::get_if<STTDeadlineExceeded>(&error)) {
        return {QStringLiteral("STTDeadlineExceeded"), deadline->description()};
    }
    return std::get<TranscriptionError>(error).logError();
}

std::chrono::nanoseconds STTDeadlinePolicy::limit(double audioSeconds) const {
    return seconds(baseSeconds + secondsPerAudioSecond * audioSeconds);
}

std::chrono::nanoseconds STTDeadlinePolicy::abortGrace() const { return seconds(abortGraceSeconds); }

} // namespace wf
