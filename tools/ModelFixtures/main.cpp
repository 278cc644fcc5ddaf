// Writes the tiny test models to a folder:
//   make-model-fixtures <folder>
// whisper-tiny-random.bin, parakeet-tiny-random.bin and parakeet-tiny-fixed.bin
// (which transcribes any audio as "Grüße aus München"), and the llama models
// llama-tiny-fixed.gguf (answers " Grüß Gott aus München. "),
// llama-tiny-eos-first.gguf (answers "") and llama-tiny-never-eos.gguf.

#include "ModelFixtures.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    wf::fixtures::ParakeetOptions fixed;
    fixed.fixedPiece = "\xE2\x96\x81Grüße\xE2\x96\x81"
                       "aus\xE2\x96\x81München";
    const bool ok = wf::fixtures::writeWhisperModel(folder + "/whisper-tiny-random.bin") &&
                    wf::fixtures::writeParakeetModel(folder + "/parakeet-tiny-random.bin") &&
                    wf::fixtures::writeParakeetModel(folder + "/parakeet-tiny-fixed.bin", fixed) &&
                    wf::fixtures::writeLlamaModel(folder + "/llama-tiny-fixed.gguf") &&
                    wf::fixtures::writeLlamaModel(folder + "/llama-tiny-eos-first.gguf",
                                                  wf::fixtures::LlamaFixtureEnding::eosFirst) &&
                    wf::fixtures::writeLlamaModel(folder + "/llama-tiny-never-eos.gguf",
                                                  wf::fixtures::LlamaFixtureEnding::neverEos);
    if (!ok) {
        std::fprintf(stderr, "could not write the models into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
