#include "Platform/AppNapGuard.h"

namespace wf {

AppNapGuard::AppNapGuard(Begin begin)
    : begin_(std::move(begin)) {}

AppNapGuard& AppNapGuard::shared() {
    static AppNapGuard* guard = new AppNapGuard(); // lives until the process ends, like its activity
    return *guard;
}

AppNapGuard::Begin AppNapGuard::defaultBegin() {
    return [](const ActivityOptions&, const QString&) -> Token { return std::make_shared<int>(0); };
}

void AppNapGuard::hold() {
    if (activity_) {
        return;
    }
    activity_ = begin_(ActivityOptions{}, QString::fromLatin1(reason));
    if (!activity_) {
        // A begin that hands back nothing still counts as held: hold() asks once.
        activity_ = std::make_shared<int>(0);
    }
}

} // namespace wf
