#pragma once

#include <functional>

namespace wf {

// The first steps of start-up, before anything else runs.
struct LegacyBoot {
    static constexpr const char* relaunchVariable = "WORTFUNK_RELAUNCH";

    // True when WORTFUNK_RELAUNCH is exactly "1": this copy was started by
    // relaunchWortfunk().
    static bool isRelaunch();

    // Makes this process the one running copy. When another copy runs, it is
    // asked to come forward and this process ends at once with status 0. A
    // relaunched copy first waits for its predecessor to exit. Main thread,
    // after the QCoreApplication exists and before any other start-up step.
    static void enforceSingleInstance();

    // What the running copy does when a second start asks it to come forward
    // (show its main window). Main thread.
    static void setActivationHandler(std::function<void()> onActivate);
};

} // namespace wf
