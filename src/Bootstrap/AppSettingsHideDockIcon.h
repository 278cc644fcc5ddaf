#pragma once

#include "Bootstrap/TaskbarActivationSupervisor.h"
#include "Settings/AppSettings.h"

namespace wf {

// The settings object's "hide Dock icon" value and change slot as the
// activation supervisor sees them. Main thread; must not outlive the settings.
class AppSettingsHideDockIcon final : public HideDockIconSetting {
public:
    explicit AppSettingsHideDockIcon(AppSettings& settings)
        : settings_(settings) {}

    bool hideDockIcon() const { return settings_.ui().hideDockIcon; }
    void setOnHideDockIconChange(std::function<void(bool)> action) override {
        settings_.onHideDockIconChange() = std::move(action);
    }

private:
    AppSettings& settings_;
};

} // namespace wf
