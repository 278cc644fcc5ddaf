#include "WortfunkLlama/LlamaThreads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <utility>

namespace wf {

namespace {

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

LlamaThreads LlamaThreads::forPhysicalCores(std::int32_t cores) {
    const std::int32_t all = std::max(cores, 1);
    return {all, all, std::max(cores - 1, 1)};
}

std::int32_t LlamaThreads::physicalCores(const std::string& cpuFolder) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const bool haveAffinity = sched_getaffinity(0, sizeof allowed, &allowed) == 0;
    std::set<std::pair<std::string, std::string>> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (haveAffinity && CPU_ISSET(cpu, &allowed) == 0) {
            continue;
        }
        const std::string topology = cpuFolder + "/cpu" + std::to_string(cpu) + "/topology/";
        const std::string core = firstLine(topology + "core_id");
        if (core.empty()) {
            continue;
        }
        cores.emplace(firstLine(topology + "physical_package_id"), core);
    }
    return static_cast<std::int32_t>(cores.size());
}

LlamaThreads LlamaThreads::forThisMachine() {
    static const LlamaThreads counted = [] {
        std::int32_t cores = physicalCores("/sys/devices/system/cpu");
        if (cores == 0) {
            cores = static_cast<std::int32_t>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
        }
        return forPhysicalCores(cores);
    }();
    return counted;
}

LlamaThreads LlamaThreads::forModel(std::uintmax_t modelBytes) {
    constexpr std::uintmax_t cacheSized = 32ULL * 1024 * 1024;
    return modelBytes < cacheSized ? LlamaThreads{} : forThisMachine();
}

} // namespace wf
