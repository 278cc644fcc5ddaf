#pragma once

#include <cstdint>
#include <string>

namespace wf {

// How many threads a llama context decodes with: one per physical core this
// process may run on, less one left to the GUI and the audio capture, at least
// one. Hyper-threads of one core count once; they share its vector units, and
// a second thread per core slows generation down.
struct LlamaThreads {
    std::int32_t prompt = 1;     // decoding a prompt (batches)
    std::int32_t generation = 1; // decoding one token at a time

    // Counted once per process from /sys/devices/system/cpu and the process's
    // CPU affinity; without either, the online processor count.
    static LlamaThreads forThisMachine();

    // `forThisMachine()` for a model file of `modelBytes`; one thread for a
    // model small enough to sit in the processor's cache (generated test
    // models), where every extra thread only adds waiting at llama.cpp's
    // per-operation barriers, badly so on a busy machine.
    static LlamaThreads forModel(std::uintmax_t modelBytes);

    // The rule itself, for a given number of physical cores.
    static LlamaThreads forPhysicalCores(std::int32_t cores);

    // The physical cores among the CPUs this process may run on, read from
    // `cpuFolder` (/sys/devices/system/cpu); 0 when it cannot be read.
    static std::int32_t physicalCores(const std::string& cpuFolder);
};

} // namespace wf
