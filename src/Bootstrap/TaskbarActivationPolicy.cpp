#include "Bootstrap/TaskbarActivationPolicy.h"

namespace wf {

void TaskbarActivationPolicy::setMainWindow(QWidget* window) {
    window_ = window;
    apply();
}

void TaskbarActivationPolicy::setActivationPolicy(ActivationPolicy policy) {
    policy_ = policy;
    apply();
}

void TaskbarActivationPolicy::apply() {
    if (window_.isNull()) {
        return;
    }
    const bool tool = policy_ == ActivationPolicy::accessory;
    if (window_->windowFlags().testFlag(Qt::Tool) == tool) {
        return;
    }
    // Changing the window type hides a shown window; bring it back as it was.
    const bool wasVisible = window_->isVisible();
    window_->setWindowFlag(Qt::Tool, tool);
    if (wasVisible) {
        window_->show();
    }
}

} // namespace wf
