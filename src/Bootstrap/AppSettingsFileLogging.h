#pragma once

#include "Bootstrap/FileLoggingSettings.h"
#include "Settings/AppSettings.h"

namespace wf {

// The settings object's logging group and its change signal as file logging
// sees them: this adapter's one action is an observer among others. Main
// thread; must not outlive the settings.
class AppSettingsFileLogging final : public FileLoggingSettings {
public:
    explicit AppSettingsFileLogging(AppSettings& settings)
        : settings_(settings) {}

    ~AppSettingsFileLogging() override { settings_.changes().logging.fileLogging.disconnect(observer_); }
    AppSettingsFileLogging(const AppSettingsFileLogging&) = delete;
    AppSettingsFileLogging& operator=(const AppSettingsFileLogging&) = delete;

    bool fileLoggingEnabled() const override { return settings_.logging().fileLoggingEnabled; }
    int fileLogRetentionDays() const override { return settings_.logging().fileLogRetentionDays; }
    // Replaces the action set before.
    void setOnFileLoggingChange(std::function<void(bool, int)> action) override {
        auto& signal = settings_.changes().logging.fileLogging;
        signal.disconnect(observer_);
        observer_ = signal.connect(std::move(action));
    }

private:
    AppSettings& settings_;
    ChangeSignal<bool, int>::Id observer_ = ChangeSignal<bool, int>::noId;
};

} // namespace wf
