#pragma once

#include "Logging/AppLog.h"
#include "PostProcessing/Smoothing/SmoothingBackendKind.h"

#include <QString>
#include <cstdint>
#include <fmt/format.h>
#include <optional>
#include <string>

// Formatting of the Layer-3 system-log lines: numbers and tags are public,
// dictated text goes through AppLog::privateValue.
namespace wf::Layer3Log {

inline std::string utf8(const QString& text) {
    return text.toStdString();
}

// The kind's log tag, or "nil".
inline std::string tagOrNil(const std::optional<SmoothingBackendKind>& kind) {
    return kind ? kind->logTag().toStdString() : std::string("nil");
}

// Milliseconds as a whole number, the fraction cut off.
inline std::int64_t wholeMs(double ms) {
    return static_cast<std::int64_t>(ms);
}

// One line to the system log only (never the JSON-lines file).
inline void postLine(AppLog::Category category, AppLog::Level level, const std::string& line) {
    AppLog::systemLog(category, level, QString::fromStdString(line));
}

inline std::string privateText(const QString& text) {
    return AppLog::privateValue(text).toStdString();
}

} // namespace wf::Layer3Log
