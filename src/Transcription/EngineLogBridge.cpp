/*
 * Both speech libraries hand their log lines to one callback, which trims them, drops blank ones
 * and passes the rest to the system log.
 */
#include "Transcription/EngineLogBridge.h"

#include "Logging/AppLog.h"

#include <parakeet.h>
#include <whisper.h>

#include <mutex>

namespace wf {

namespace {

void forward(ggml_log_level level, const char* text, void*) {
    if (text == nullptr) {
        return;
    }
    const QString line = QString::fromUtf8(text).trimmed();
    if (line.isEmpty()) {
        return;
    }
    AppLog::Level ours = AppLog::Level::debug;
    switch (level) {
    case GGML_LOG_LEVEL_ERROR:
        ours = AppLog::Level::error;
        break;
    case GGML_LOG_LEVEL_WARN:
        ours = AppLog::Level::warning;
        break;
    default:
        break;
    }
    AppLog::systemLog(AppLog::Category::transcribe, ours, line);
}

} // namespace

void EngineLogBridge::install() {
    static std::once_flag once;
    // Both setters store a process-wide callback, so one registration serves every model loaded
    // afterwards, and concurrent first callers wait until it is done.
    std::call_once(once, [] {
        whisper_log_set(forward, nullptr);
        parakeet_log_set(forward, nullptr);
    });
}

} // namespace wf
