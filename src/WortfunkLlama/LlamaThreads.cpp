/*
 * Turns the CPUs free at the moment into thread counts for decoding. The free CPUs are scaled to
 * physical cores, read from sysfs, and the three counts follow from that; a small model skips the
 * measuring.
 */
#include "WortfunkLlama/LlamaThreads.h"

#include "Platform/FreeCpus.h"

#include <sched.h>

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

LlamaThreads LlamaThreads::forFreeCores(std::int32_t cores) {
    const std::int32_t all = std::max(cores, 1);
    return {all, all, std::max(cores - 1, 1)};
}

std::int32_t LlamaThreads::freeCores(std::int32_t freeCpus, std::int32_t allowedCpus,
                                     std::int32_t physicalCores) {
    // Without a core count, as when the topology is unreadable, each free CPU counts as a core.
    if (physicalCores <= 0 || allowedCpus <= 0) {
        return std::max(freeCpus, 1);
    }
    // With 5 of 8 CPUs free on 4 cores, 5 * 4 / 8 gives 2.
    const std::int64_t cores =
        static_cast<std::int64_t>(std::clamp(freeCpus, 0, allowedCpus)) * physicalCores / allowedCpus;
    return std::max(static_cast<std::int32_t>(cores), 1);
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
        // An unopenable file also reads as empty, so CPU numbers without topology drop out here.
        if (core.empty()) {
            continue;
        }
        // Core ids can repeat between packages, hence the pair; hyper-threads of one core insert
        // the same pair and count once.
        cores.emplace(firstLine(topology + "physical_package_id"), core);
    }
    return static_cast<std::int32_t>(cores.size());
}

LlamaThreads LlamaThreads::now() {
    const auto allowed = static_cast<std::int32_t>(FreeCpus::allowed().size());
    const std::int32_t free = FreeCpus::now();
    return forFreeCores(freeCores(free, allowed, physicalCores("/sys/devices/system/cpu")));
}

LlamaThreads LlamaThreads::forModel(std::uintmax_t modelBytes) {
    constexpr std::uintmax_t cacheSized = 32ULL * 1024 * 1024;
    return modelBytes < cacheSized ? LlamaThreads{} : now();
}

} // namespace wf
