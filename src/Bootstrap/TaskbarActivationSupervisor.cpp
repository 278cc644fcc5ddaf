/*
 * Carries each change of the "hide Dock icon" setting over to the application's activation policy.
 */
#include "Bootstrap/TaskbarActivationSupervisor.h"

namespace wf {

ActivationPolicy activationPolicy(bool hideDockIcon) {
    return hideDockIcon ? ActivationPolicy::accessory : ActivationPolicy::regular;
}

TaskbarActivationSupervisor::TaskbarActivationSupervisor(ActivationPolicyTarget& app)
    : app_(app) {}

void TaskbarActivationSupervisor::attach(HideDockIconSetting& settings) {
    // Needs a supervisor owned by a shared_ptr; otherwise the weak pointer is empty and changes
    // are ignored. Attaching applies nothing by itself.
    std::weak_ptr<TaskbarActivationSupervisor> weak = weak_from_this();
    settings.setOnHideDockIconChange([weak](bool hideDockIcon) {
        if (auto self = weak.lock()) {
            self->apply(hideDockIcon);
        }
    });
}

void TaskbarActivationSupervisor::apply(bool hideDockIcon) {
    app_.setActivationPolicy(activationPolicy(hideDockIcon));
}

} // namespace wf
