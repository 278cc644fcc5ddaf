// Writes the benchmark models of realistic shape into the model cache (once):
//   make-bench-models [4b]
// and prints their paths; the 4B shape only when asked for (it needs about
// 8 GB of disk while it is written). The benchmarks write them on first use as well.

#include "BenchModels.h"

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::expected<std::string, std::string>> models{wf::fixtures::qwen3SmallBenchModel(),
                                                                wf::fixtures::whisperBaseBenchModel()};
    if (argc > 1 && std::string_view(argv[1]) == "4b") {
        models.push_back(wf::fixtures::qwen3FourBBenchModel());
    }
    for (const auto& model : models) {
        if (!model) {
            std::fprintf(stderr, "%s\n", model.error().c_str());
            return 1;
        }
        std::printf("%s\n", model->c_str());
    }
    return 0;
}
