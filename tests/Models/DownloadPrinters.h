#pragma once

#include "Models/DownloadFailure.h"
#include "Models/ModelDownloadState.h"

#include <ostream>

namespace wf {

// Readable gtest output for the download vocabulary.
inline void PrintTo(const ModelDownloadError& error, std::ostream* out) {
    *out << error.description().toStdString();
}
inline void PrintTo(const ModelDownloadState& state, std::ostream* out) {
    *out << state.description().toStdString();
}
inline void PrintTo(const DownloadFailure& failure, std::ostream* out) {
    *out << (failure.isDownloadError() ? "" : "file: ") << failure.description().toStdString();
}

inline std::ostream& operator<<(std::ostream& out, const DownloadFailure& failure) {
    PrintTo(failure, &out);
    return out;
}

// The failure of a result, or an "ok" marker for comparisons in tests.
inline DownloadFailure failureOf(const DownloadResult& result) {
    return result ? DownloadFailure::file(QStringLiteral("<ok>")) : result.error();
}

} // namespace wf
