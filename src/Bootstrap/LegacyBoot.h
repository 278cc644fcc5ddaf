#pragma once

#include <functional>

class QString;

namespace wf {

// The first steps of start-up, before anything else runs.
struct LegacyBoot {
    static constexpr const char* relaunchVariable = "WORTFUNK_RELAUNCH";

    // True when WORTFUNK_RELAUNCH is exactly "1": this copy was started by
    // relaunchWortfunk().
    static bool isRelaunch();

    // Makes this process the one running copy. When another copy runs, it is
    // asked to come forward (or, started with --toggle, to toggle a
    // dictation) and this process ends at once with status 0. When a copy on
    // the same data folder runs but cannot be asked, the user is told
    // (standard error and the refusal notice) and this process ends with
    // status 1. A relaunched copy first waits for its predecessor to exit.
    // Main thread, after the QCoreApplication exists and before any other
    // start-up step.
    static void enforceSingleInstance();

    // What the running copy does when a second start asks it to come forward
    // (show its main window). Main thread; may be set before or after
    // enforceSingleInstance().
    static void setActivationHandler(std::function<void()> onActivate);

    // How a refused start tells the user (the German text); called before
    // the process ends. Main thread, before enforceSingleInstance().
    static void setRefusalNotice(std::function<void(const QString&)> notice);

    // The command-line switch that makes a start a toggle request to the
    // running copy: "wortfunk --toggle" starts or stops a dictation, for a
    // desktop shortcut where the hotkey cannot see the chord's release.
    static constexpr const char* toggleSwitch = "--toggle";
    // The switch that prints the version report and ends the start.
    static constexpr const char* versionSwitch = "--version";
    // The switch of the Layer-3 benchmark command
    // (MaintenanceAssembly::runBenchmarkCommand).
    static constexpr const char* benchmarkSwitch = "--layer3-benchmark";
    // What the running copy does for such a request. Main thread.
    static void setToggleHandler(std::function<void()> onToggle);
};

} // namespace wf
