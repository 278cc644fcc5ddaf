#include "Bootstrap/LegacyBoot.h"

#include "Bootstrap/SingleInstanceGuard.h"

#include <QCoreApplication>
#include <QStringList>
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
    const bool toggle = QCoreApplication::instance() != nullptr &&
                        QCoreApplication::arguments().contains(QLatin1String(toggleSwitch));
    const auto request =
        toggle ? SingleInstanceGuard::Request::toggle : SingleInstanceGuard::Request::activate;
    if (guardSlot()->claim(isRelaunch(), request) == SingleInstanceGuard::Outcome::secondary) {
        // Nothing of start-up has run yet; no termination path either.
        ::_exit(0);
    }
}

void LegacyBoot::setActivationHandler(std::function<void()> onActivate) {
    if (guardSlot() != nullptr) {
        guardSlot()->setOnActivate(std::move(onActivate));
    }
}

void LegacyBoot::setToggleHandler(std::function<void()> onToggle) {
    if (guardSlot() != nullptr) {
        guardSlot()->setOnToggle(std::move(onToggle));
    }
}

} // namespace wf
