#pragma once

// Which ggml CPU kernels a benchmark runs on. Normally the best one for this
// processor, as in the application; WF_BENCH_CPU_VARIANT=haswell (or x64,
// skylakex, icelake) loads that one instead, to compare variants on one machine.

#include "Platform/GgmlCpuBackend.h"

#include <benchmark/benchmark.h>
#include <ggml-backend.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace wf::bench {

inline const GgmlCpuBackend& chooseCpuVariant() {
    if (const char* wanted = std::getenv("WF_BENCH_CPU_VARIANT"); wanted != nullptr && *wanted != '\0') {
        // The folder is the one the loader would search: beside libggml.
        const std::string folder = GgmlCpuBackend::folderOfGgml();
        const std::string file = folder + "/libggml-cpu-" + wanted + ".so";
        if (ggml_backend_load(file.c_str()) == nullptr) {
            std::fprintf(stderr, "cannot load %s (not built, or not supported by this processor)\n",
                         file.c_str());
        }
    }
    const GgmlCpuBackend& cpu = GgmlCpuBackend::load();
    benchmark::AddCustomContext("cpu_variant", cpu.loaded ? cpu.variant : "none");
    std::printf("ggml CPU variant: %s\n", cpu.loaded ? cpu.variant.c_str() : "none");
    return cpu;
}

// main() of a benchmark that reports its CPU variant.
inline int runWithCpuVariant(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    chooseCpuVariant();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace wf::bench
