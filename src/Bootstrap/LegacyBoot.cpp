/*
 * Decides whether this process stays the running copy, and keeps the handlers that later starts
 * trigger in it. The guard and the handlers live in function-local statics: a setter stores its
 * handler in a slot and also passes it to the guard if one exists, so both orders work. The
 * refusal notice is read only while a claim is being refused, so it must be set before that.
 */
#include "Bootstrap/LegacyBoot.h"

#include "Bootstrap/SingleInstanceGuard.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>
#include <unistd.h>

namespace wf {
namespace {

SingleInstanceGuard*& guardSlot() {
    static SingleInstanceGuard* guard = nullptr; // lives until the process ends
    return guard;
}

// The handlers may be set before the guard exists (the application sets the
// activation handler first thing); the guard takes them when it is made.
std::function<void()>& activationHandlerSlot() {
    static std::function<void()> handler;
    return handler;
}

std::function<void()>& toggleHandlerSlot() {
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
    // A second call claims nothing and returns at once.
    if (guardSlot() != nullptr) {
        return;
    }
    guardSlot() = new SingleInstanceGuard();
    // Handlers go in before claim(), so a request arriving right after this copy becomes primary
    // already finds them.
    if (activationHandlerSlot()) {
        guardSlot()->setOnActivate(activationHandlerSlot());
    }
    if (toggleHandlerSlot()) {
        guardSlot()->setOnToggle(toggleHandlerSlot());
    }
    // Without a QCoreApplication there are no arguments to read, and the request is a plain
    // activation.
    const bool toggle = QCoreApplication::instance() != nullptr &&
                        QCoreApplication::arguments().contains(QLatin1String(toggleSwitch));
    const auto request =
        toggle ? SingleInstanceGuard::Request::toggle : SingleInstanceGuard::Request::activate;
    switch (guardSlot()->claim(isRelaunch(), request)) {
    case SingleInstanceGuard::Outcome::primary:
        return;
    case SingleInstanceGuard::Outcome::secondary:
        // Nothing of start-up has run yet; no termination path either.
        ::_exit(0);
    case SingleInstanceGuard::Outcome::refused: {
        const QString text = SingleInstanceGuard::refusalText(guardSlot()->otherPid());
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        // _exit() does not flush stdio buffers, so the text is flushed by hand.
        std::fflush(stderr);
        if (refusalNoticeSlot()) {
            refusalNoticeSlot()(text);
        }
        ::_exit(1);
    }
    }
}

void LegacyBoot::setActivationHandler(std::function<void()> onActivate) {
    // Copied, not moved: the guard below still needs the handler.
    activationHandlerSlot() = onActivate;
    if (guardSlot() != nullptr) {
        guardSlot()->setOnActivate(std::move(onActivate));
    }
}

void LegacyBoot::setToggleHandler(std::function<void()> onToggle) {
    toggleHandlerSlot() = onToggle;
    if (guardSlot() != nullptr) {
        guardSlot()->setOnToggle(std::move(onToggle));
    }
}

void LegacyBoot::setRefusalNotice(std::function<void(const QString&)> notice) {
    refusalNoticeSlot() = std::move(notice);
}

} // namespace wf
