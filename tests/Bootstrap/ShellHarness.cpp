// The shell's process machinery installed the way the application installs
// it, for the process tests: single instance, crash log, termination
// clean-up and emergency quit around an event loop.
//
//   wf_shell_harness [--helper <llama-server path>] [--relaunch]
//
// Writes "ready <pid>" to stdout once everything is installed, and one line
// for each hook the tests look for ("activated", "toggled", "injector shutdown",
// "own helpers stopped", "hotkey stopped").
#include "Bootstrap/AppShutdownManager.h"
#include "Bootstrap/EmergencyQuit.h"
#include "Bootstrap/LegacyBoot.h"
#include "Bootstrap/Relaunch.h"
#include "Foundation/Paths.h"
#include "Logging/AppLogFileSink.h"
#include "Models/ModelFolders.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();

    wf::LegacyBoot::enforceSingleInstance();
    wf::LegacyBoot::setActivationHandler([] { say("activated"); });
    wf::LegacyBoot::setToggleHandler([] { say("toggled"); });

    wf::ModelFolders::ensureDirectories();
    wf::AppShutdownManager::installFastAbort();
    wf::AppLogFileSink::shared().configure(true, 14);

    wf::AppShutdownManager::HelperCleanup cleanup;
    cleanup.beginInjectorShutdown = [] { say("injector shutdown"); };
    cleanup.stopOwnHelpers = [] { say("own helpers stopped"); };
    if (const auto at = arguments.indexOf(QStringLiteral("--helper")); at >= 0 && at + 1 < arguments.size()) {
        cleanup.helperExecutable = arguments.at(at + 1);
    }
    wf::AppShutdownManager::installHelperCleanup(cleanup);

    wf::EmergencyQuit::install([] { say("hotkey stopped"); });

    std::printf("ready %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);

    if (arguments.contains(QStringLiteral("--relaunch")) && !wf::LegacyBoot::isRelaunch()) {
        QTimer::singleShot(0, &app, [cleanup] {
            wf::relaunchWortfunk([cleanup] {
                // The application's quit path: clean up, then end at once.
                wf::AppShutdownManager::runCleanup(cleanup);
                wf::AppShutdownManager::exitNow(0);
            });
        });
    }
    return app.exec();
}
