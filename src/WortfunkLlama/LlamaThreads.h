#pragma once

#include <cstdint>
#include <string>

namespace wf {

// How many threads a llama context decodes with, chosen anew before every
// request and warm-up (FreeCpus): a request (its prompt and its answer) uses
// one thread per physical core that the other programs' work leaves room for
// at that moment, the warm-up of a system prompt, which runs in the
// background at nice 10 while the user may be working, one fewer. At least
// one thread each. On free cores every core more shortens a request; a
// thread on a core that another program keeps busy while the others are free
// makes every other thread wait for it after each operation of the graph.
// Hyper-threads of one core count once; they share its vector units, and a
// second thread per core slows generation down. (bench/ThreadRuleBench.cpp
// measures the counts; its figures are in bench/README.md.)
struct LlamaThreads {
    std::int32_t prompt = 1;     // a request's prompt (batches)
    std::int32_t generation = 1; // a request's answer, one token at a time
    std::int32_t warmUp = 1;     // the background warm-up's prompt batches

    // The counts for the physical cores the calling thread may run on, by
    // FreeCpus now; blocks for FreeCpus::window.
    static LlamaThreads now();

    // `now()` for a model file of `modelBytes`; one thread, without looking,
    // for a model small enough to sit in the processor's cache (generated
    // test models), where every extra thread only adds waiting at llama.cpp's
    // per-operation barriers.
    static LlamaThreads forModel(std::uintmax_t modelBytes);

    // The rule itself, for a number of physical cores with room.
    static LlamaThreads forFreeCores(std::int32_t cores);

    // The physical cores for `freeCpus` threads (FreeCpus) when the
    // `allowedCpus` make up `physicalCores` cores: in proportion, rounded
    // down (a core whose other hyper-thread is busy is no free core), at
    // least 1.
    static std::int32_t freeCores(std::int32_t freeCpus, std::int32_t allowedCpus,
                                  std::int32_t physicalCores);

    // The physical cores among the CPUs this process may run on, read from
    // `cpuFolder` (/sys/devices/system/cpu); 0 when it cannot be read.
    static std::int32_t physicalCores(const std::string& cpuFolder);
};

} // namespace wf
