#include "Dictation/TargetApp.h"

#include "Desktop/FrontmostApplication.h"

#include <QCoreApplication>

#include <unistd.h>

namespace wf {

std::optional<TargetApp> TargetApp::current() {
    const auto app = sessionFrontmostApplication();
    if (!app) {
        return std::nullopt;
    }
    TargetApp target{app->identifier, app->name, app->pid};
    // A window of this program is named as the program names itself, not by
    // its process's name.
    if (app->pid == static_cast<std::int64_t>(::getpid()) && !QCoreApplication::applicationName().isEmpty()) {
        target.name = QCoreApplication::applicationName();
    }
    return target;
}

} // namespace wf
