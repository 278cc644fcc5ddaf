#pragma once

#include "Bootstrap/AppDependencies.h"

#include <QObject>
#include <functional>
#include <memory>

namespace wf {

// Orders start-up, reopening and quitting; does no work of its own. It builds
// the composition root before launch finishes, starts its run phase when
// launch has finished and installs the main menu one main-loop turn later.
// Main thread.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // Set by the panel wiring: bring the main window forward.
    std::function<void()> onReopen;
    // Set by the run phase: the deferred presentation of the main window.
    std::function<void()> onDidFinishLaunching;
    // The root, for the life of the process once built.
    std::shared_ptr<AppDependencies> deps;

    // Single instance, phase 1 (folders, legacy model layout), crash log,
    // microphone request, then the root's boot. May end the process (a second
    // copy) before anything else runs.
    void applicationWillFinishLaunching(AppDependencies::BootOptions options = {});
    // Run phase, the deferred presentation, and the main menu a turn later.
    void applicationDidFinishLaunching();
    // The application keeps running in the tray when its last window closes.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    // Ends the process at once with status 0 after the helper clean-up.
    [[noreturn]] void applicationShouldTerminate();
    // Brings the main window forward unless a window is visible; true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
};

// The process entry: `wortfunk --version` prints the version report; anything
// else starts the application and returns its exit status.
int runWortfunk(int argc, char** argv);

} // namespace wf
