// Writes a Silero-shaped voice-activity model for tests.
//
//   silero-vad-fixture <output> [--constant <probability>] [--seed <n>]
#include "SileroVadFixture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Fills one options object from the command line and passes it with the output path to the writer.
// Exits with 2 for bad usage, 1 when writing fails.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output> [--constant <probability>] [--seed <n>]\n", argv[0]);
        return 2;
    }
    wf::tools::SileroVadFixtureOptions options;
    // Flags and values come in pairs after the path, so i goes 2, 4, 6; a repeated flag overwrites
    // its earlier value.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--constant") {
            options.constantProbability = std::strtof(argv[i + 1], nullptr);
        } else if (flag == "--seed") {
            options.seed = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        } else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    // A filled optional means failure; an empty one falls through to success.
    if (const auto error = wf::tools::writeSileroVadFixture(argv[1], options)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    return 0;
}
