#pragma once

// Helpers of the Layer-3 benchmarks' reports.

#include <algorithm>
#include <cstdio>
#include <vector>

namespace wf::bench {

// The one-minute load average of the machine, reported next to every figure
// (the machine may be shared); -1 when it cannot be read.
inline double loadAverage() {
    double load = -1;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) {
            load = -1;
        }
        std::fclose(file);
    }
    return load;
}

inline double median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace wf::bench
