#include "Bootstrap/LegacyBoot.h"

#include "Bootstrap/SingleInstanceGuard.h"

#include <QtGlobal>
#include <unistd.h>

namespace wf {
namespace {

SingleInstanceGuard*& guardSlot() {
    static SingleInstanceGuard* guard = nullptr; // lives until the process ends
    return guard;
}

} // namespace

bool LegacyBoot::isRelaunch() {
    return qgetenv(relaunchVariable) == "1";
}

void LegacyBoot::enforceSingleInstance() {
    if (guardSlot() != nullptr) {
        return;
    }
    guardSlot() = new SingleInstanceGuard();
    if (guardSlot()->claim(isRelaunch()) == SingleInstanceGuard::Outcome::secondary) {
        // Nothing of start-up has run yet; no termination path either.
        ::_exit(0);
    }
}

void LegacyBoot::setActivationHandler(std::function<void()> onActivate) {
    if (guardSlot() != nullptr) {
        guardSlot()->setOnActivate(std::move(onActivate));
    }
}

} // namespace wf
