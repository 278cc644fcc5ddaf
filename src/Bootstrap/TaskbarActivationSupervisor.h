#pragma once

#include <functional>
#include <memory>

namespace wf {

// How present the application is on the desktop.
enum class ActivationPolicy {
    regular,   // a taskbar entry for its window, shown at start
    accessory, // only the tray icon: no taskbar entry where the desktop allows it
};

// `hideDockIcon` false → regular, true → accessory.
ActivationPolicy activationPolicy(bool hideDockIcon);

// What applies an activation policy (the application's windows).
class ActivationPolicyTarget {
public:
    virtual ~ActivationPolicyTarget() = default;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
};

// The one setting the supervisor follows: its change slot receives the new
// value of "hide Dock icon" after every change.
class HideDockIconSetting {
public:
    virtual ~HideDockIconSetting() = default;
    virtual void setOnHideDockIconChange(std::function<void(bool hideDockIcon)> action) = 0;
};

// Switches the activation policy whenever the "hide Dock icon" setting
// changes. The root sets the initial policy itself with activationPolicy().
// Main thread.
class TaskbarActivationSupervisor : public std::enable_shared_from_this<TaskbarActivationSupervisor> {
public:
    explicit TaskbarActivationSupervisor(ActivationPolicyTarget& app);

    // Points the setting's change slot at this supervisor (held weakly: a
    // change after the supervisor is gone does nothing).
    void attach(HideDockIconSetting& settings);

private:
    void apply(bool hideDockIcon);

    ActivationPolicyTarget& app_;
};

} // namespace wf
