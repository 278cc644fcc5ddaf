#include "Dictation/TargetApp.h"

#include "Desktop/FrontmostApplication.h"

namespace wf {

std::optional<TargetApp> TargetApp::current() {
    const auto app = sessionFrontmostApplication();
    if (!app) {
        return std::nullopt;
    }
    return TargetApp{app->identifier, app->name, app->pid};
}

} // namespace wf
