#pragma once

#include "Bootstrap/FileLoggingSettings.h"
#include "Settings/AppSettings.h"

namespace wf {

// The settings object's logging group and its change slot as file logging
// sees them. Main thread; must not outlive the settings.
class AppSettingsFileLogging final : public FileLoggingSettings {
public:
    explicit AppSettingsFileLogging(AppSettings& settings)
        : settings_(settings) {}

    bool fileLoggingEnabled() const override { return settings_.logging().fileLoggingEnabled; }
    int fileLogRetentionDays() const override { return settings_.logging().fileLogRetentionDays; }
    void setOnFileLoggingChange(std::function<void(bool, int)> action) override {
        settings_.onFileLoggingChange() = std::move(action);
    }

private:
    AppSettings& settings_;
};

} // namespace wf
