#pragma once

#include <QCoreApplication>
#include <chrono>

namespace wf::test {

// Processes the GUI thread's events until `done` holds; false after a
// generous safety limit, so a broken test fails instead of hanging.
template <class Pred> bool spinUntil(Pred done, std::chrono::milliseconds safety = std::chrono::seconds(30)) {
    const auto giveUp = std::chrono::steady_clock::now() + safety;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace wf::test
