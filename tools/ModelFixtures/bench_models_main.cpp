// Writes the benchmark models of realistic shape into the model cache (once):
//   make-bench-models
// and prints their paths. The benchmarks write them on first use as well.

#include "BenchModels.h"

#include <cstdio>

int main() {
    const auto qwen = wf::fixtures::qwen3SmallBenchModel();
    const auto whisper = wf::fixtures::whisperBaseBenchModel();
    for (const auto* model : {&qwen, &whisper}) {
        if (!*model) {
            std::fprintf(stderr, "%s\n", model->error().c_str());
            return 1;
        }
        std::printf("%s\n", model->value().c_str());
    }
    return 0;
}
