#pragma once

#include "Bootstrap/TaskbarActivationSupervisor.h"

#include <QPointer>
#include <QWidget>

namespace wf {

// The activation policy on a Linux desktop: the main window either has a
// taskbar entry (regular) or is marked as a tool window, which taskbars that
// follow the window-type hints leave out (accessory). The tray icon stays in
// both cases. Main thread.
class TaskbarActivationPolicy final : public ActivationPolicyTarget {
public:
    // The window the policy applies to; the policy set before is applied to it.
    void setMainWindow(QWidget* window);
    void setActivationPolicy(ActivationPolicy policy) override;
    ActivationPolicy activationPolicy() const { return policy_; }

private:
    void apply();

    QPointer<QWidget> window_;
    ActivationPolicy policy_ = ActivationPolicy::regular;
};

} // namespace wf
