// Linked into the engine tests and benchmarks that run ggml, as an object of
// their own (`wf_openmp_spin_restart_at_start`): they start themselves once
// more with libgomp's short spin before any library's constructor runs
// (OpenMpSpinRestart.h says why). The application has its own entry in
// src/Bootstrap/main.cpp.
#include "Platform/OpenMpSpinRestart.h"

namespace {

void restartWithShortSpin(int, char**, char** environment) {
    if (!wf::OpenMpSpinRestart::waitingChosen(environment)) {
        wf::OpenMpSpinRestart::restart(environment);
    }
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const shortSpinFirst)(int, char**,
                                                                           char**) = &restartWithShortSpin;

} // namespace
