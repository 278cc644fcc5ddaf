#include "Bootstrap/AppDelegate.h"
#include "Bootstrap/StartHandOff.h"
#include "Platform/OpenMpSpinRestart.h"

namespace {

// Before main() and before any library's constructor, a start that will run
// the speech and Layer-3 engines starts itself once more, as it was started,
// with libgomp's short spin (Platform/OpenMpSpinRestart.h says why and how);
// a start that only hands off to the running copy or prints the version does
// not (Bootstrap/StartHandOff.h).
void restartForTheEngines(int argc, char** argv, char** environment) {
    if (!wf::OpenMpSpinRestart::waitingChosen(environment) &&
        !wf::StartHandOff::onlyHandsOff(argc, argv, environment)) {
        wf::OpenMpSpinRestart::restart(environment);
    }
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const shortSpinFirst)(int, char**,
                                                                           char**) = &restartForTheEngines;

} // namespace

// The process may have been started once more before this runs: see
// restartForTheEngines above.
int main(int argc, char** argv) {
    return wf::runWortfunk(argc, argv);
}
