#pragma once

#include "Bootstrap/TaskbarActivationSupervisor.h"
#include "Settings/AppSettings.h"

namespace wf {

// The settings object's "hide Dock icon" value and change signal as the
// activation supervisor sees them: this adapter's one action is an observer
// among others. Main thread; must not outlive the settings.
class AppSettingsHideDockIcon final : public HideDockIconSetting {
public:
    explicit AppSettingsHideDockIcon(AppSettings& settings)
        : settings_(settings) {}

    ~AppSettingsHideDockIcon() override { settings_.changes().ui.hideDockIcon.disconnect(observer_); }
    AppSettingsHideDockIcon(const AppSettingsHideDockIcon&) = delete;
    AppSettingsHideDockIcon& operator=(const AppSettingsHideDockIcon&) = delete;

    bool hideDockIcon() const { return settings_.ui().hideDockIcon; }
    // Replaces the action set before.
    void setOnHideDockIconChange(std::function<void(bool)> action) override {
        auto& signal = settings_.changes().ui.hideDockIcon;
        signal.disconnect(observer_);
        observer_ = signal.connect(std::move(action));
    }

private:
    AppSettings& settings_;
    ChangeSignal<bool>::Id observer_ = ChangeSignal<bool>::noId;
};

} // namespace wf
