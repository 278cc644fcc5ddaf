#pragma once

#include <cstdint>
#include <string>

namespace wf {

// How many threads a llama context decodes with. A dictation's own request
// (its prompt and its answer) uses one thread per physical core this process
// may run on: the dictation is what the user waits for, and the GUI and the
// audio capture are idle meanwhile. The warm-up of a system prompt, which
// runs in the background at nice 10 while the user may be working, leaves one
// core to the rest. At least one thread each. Hyper-threads of one core count
// once; they share its vector units, and a second thread per core slows
// generation down. (bench/ThreadRuleBench.cpp measures the counts; its
// figures are in bench/README.md.)
struct LlamaThreads {
    std::int32_t prompt = 1;     // a request's prompt (batches)
    std::int32_t generation = 1; // a request's answer, one token at a time
    std::int32_t warmUp = 1;     // the background warm-up's prompt batches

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
