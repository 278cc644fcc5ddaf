#pragma once

#include <string>

namespace wf {

// ggml's CPU kernels come as one shared object per instruction-set level
// (libggml-cpu-x64.so, -haswell for AVX2, -skylakex and -icelake for AVX-512)
// installed beside libggml. Loading picks the best one this processor runs.
// Nothing in whisper.cpp or llama.cpp can open a model before that: every
// engine asks for `GgmlCpuBackend::load()` first. How long their OpenMP
// threads spin at a barrier is set as the program starts, where it is linked
// on purpose (Platform/OpenMpSpinRestart.h).
struct GgmlCpuBackend {
    // A CPU backend is registered with ggml.
    bool loaded = false;
    // Its variant ("icelake", "haswell", …); empty when none is loaded.
    std::string variant;
    // The shared object it came from; empty when none is loaded.
    std::string file;
    // The folder searched: the one holding libggml.
    std::string folder;

    // Loads ggml's backends from the folder holding libggml once per process
    // and says which CPU variant is in use. Callable from any thread; the
    // first call does the work, later ones return its result. When a CPU
    // backend was registered before (a benchmark choosing one by hand), that
    // one is kept and reported.
    static const GgmlCpuBackend& load();
    // The folder holding libggml, where the variants are installed.
    static std::string folderOfGgml();
};

} // namespace wf
