/*
 * Turns the hide-dock-icon setting into the application's activation policy: attach() registers a
 * callback that passes the value to apply().
 */
#include "Bootstrap/DockActivationSupervisor.h"

namespace wf {

ActivationPolicy activationPolicy(bool hideDockIcon) {
    return hideDockIcon ? ActivationPolicy::accessory : ActivationPolicy::regular;
}

DockActivationSupervisor::DockActivationSupervisor(ActivationPolicyTarget& app)
    : app_(app) {}

void DockActivationSupervisor::attach(HideDockIconSetting& settings) {
    // Weak, so the stored callback doesn't keep the supervisor alive; with no shared_ptr owning it
    // yet, this is empty and changes are dropped.
    std::weak_ptr<DockActivationSupervisor> weak = weak_from_this();
    settings.setOnHideDockIconChange([weak](bool hideDockIcon) {
        if (auto self = weak.lock()) {
            self->apply(hideDockIcon);
        }
    });
}

void DockActivationSupervisor::apply(bool hideDockIcon) {
    app_.setActivationPolicy(activationPolicy(hideDockIcon));
}

} // namespace wf
