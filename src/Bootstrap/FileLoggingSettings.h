#pragma once

#include <functional>

namespace wf {

// The logging group of the settings as file logging needs it: the two values
// and the change slot the settings call after every assignment of the group.
// Main thread.
class FileLoggingSettings {
public:
    virtual ~FileLoggingSettings() = default;
    virtual bool fileLoggingEnabled() const = 0;
    virtual int fileLogRetentionDays() const = 0;
    virtual void setOnFileLoggingChange(std::function<void(bool enabled, int retentionDays)> action) = 0;
};

} // namespace wf
