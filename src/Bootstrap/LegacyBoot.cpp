#include "Bootstrap/LegacyBoot.h"

#include "Bootstrap/SingleInstanceGuard.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <unistd.h>

namespace wf {
namespace {

SingleInstanceGuard*& guardSlot() {
    static SingleInstanceGuard* guard = nullptr; // lives until the process ends
    return guard;
}

// Set before the guard exists (the application sets it first thing).
std::function<void()>& activationHandlerSlot() {
    static std::function<void()> handler;
    return handler;
}

std::function<void(const QString&)>& refusalNoticeSlot() {
    static std::function<void(const QString&)> notice;
    return notice;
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
    if (activationHandlerSlot()) {
        guardSlot()->setOnActivate(activationHandlerSlot());
    }
    switch (guardSlot()->claim(isRelaunch())) {
    case SingleInstanceGuard::Outcome::primary:
        return;
    case SingleInstanceGuard::Outcome::secondary:
        // Nothing of start-up has run yet; no termination path either.
        ::_exit(0);
    case SingleInstanceGuard::Outcome::refused: {
        const QString text = SingleInstanceGuard::refusalText(guardSlot()->otherPid());
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
        if (refusalNoticeSlot()) {
            refusalNoticeSlot()(text);
        }
        ::_exit(1);
    }
    }
}

void LegacyBoot::setActivationHandler(std::function<void()> onActivate) {
    activationHandlerSlot() = onActivate;
    if (guardSlot() != nullptr) {
        guardSlot()->setOnActivate(std::move(onActivate));
    }
}

void LegacyBoot::setRefusalNotice(std::function<void(const QString&)> notice) {
    refusalNoticeSlot() = std::move(notice);
}

} // namespace wf
