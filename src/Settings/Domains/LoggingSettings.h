#pragma once

namespace wf {

// The `logging` settings group.
struct LoggingSettings {
    // The JSON-lines log file is written.
    bool fileLoggingEnabled = true;
    // Days a log file stays on disk; loading snaps it to 3, 7, 14 or 30.
    int fileLogRetentionDays = 7;

    bool operator==(const LoggingSettings&) const = default;
};

} // namespace wf
