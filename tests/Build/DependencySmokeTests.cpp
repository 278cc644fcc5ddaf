// Guards the pairing of the pinned whisper.cpp and llama.cpp builds: both must
// load into one process on top of the same libggml, and each must answer.

#include "Platform/GgmlCpuBackend.h"

#include <gtest/gtest.h>

#include <llama.h>
#include <parakeet.h>
#include <whisper.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// Returns the distinct files mapped into this process under a library name. A library is mapped in
// several segments, each with its own line, and may be reached through symlinks; the canonical
// path in a set folds these into one entry, so a size above one means really different files.
std::set<std::string> mappedLibraries(const std::string& stem) {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> found;
    std::string line;
    while (std::getline(maps, line)) {
        // The path comes last on a maps line and starts at its first slash. Anonymous memory and
        // entries such as [heap] have no slash and are skipped.
        const auto slash = line.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::filesystem::path path = line.substr(slash);
        const std::string name = path.filename().string();
        // Searching backwards from position 0 tests for a prefix. With ".so" appended, "libggml"
        // matches "libggml.so.0" but not "libggml-base.so", so the libraries can be counted
        // separately.
        if (name.rfind(stem + ".so", 0) == 0) {
            found.insert(std::filesystem::weakly_canonical(path).string());
        }
    }
    return found;
}

void quietLog(ggml_log_level, const char*, void*) {}

TEST(DependencySmoke, ProcessMapsExactlyOneGgml) {
    // Touch each library so none is dropped by --as-needed.
    ASSERT_NE(whisper_version(), nullptr);
    ASSERT_NE(parakeet_version(), nullptr);
    ASSERT_NE(llama_print_system_info(), nullptr);

    const auto ggml = mappedLibraries("libggml");
    // Has to stop the test on failure, because the folder below is taken from the first element of
    // this set.
    ASSERT_EQ(ggml.size(), 1u) << "libggml mapped from several files";
    EXPECT_EQ(mappedLibraries("libggml-base").size(), 1u);
    EXPECT_EQ(mappedLibraries("libwhisper").size(), 1u);
    EXPECT_EQ(mappedLibraries("libparakeet").size(), 1u);
    EXPECT_EQ(mappedLibraries("libllama").size(), 1u);
    // All of them come from the same folder: the pinned prefix.
    const auto folder = std::filesystem::path(*ggml.begin()).parent_path();
    EXPECT_EQ(std::filesystem::path(*mappedLibraries("libwhisper").begin()).parent_path(), folder);
    EXPECT_EQ(std::filesystem::path(*mappedLibraries("libllama").begin()).parent_path(), folder);

    // The CPU kernels are loaded at run time: one variant, from the same folder.
    ASSERT_TRUE(wf::GgmlCpuBackend::load().loaded);
    // One set gathers the files of all names, so its size counts the variants mapped together. A
    // kernel name absent from the list is not counted; the list has to follow the variants the
    // build provides.
    std::set<std::string> variants;
    for (const char* name : {"x64", "haswell", "skylakex", "icelake"}) {
        for (const std::string& file : mappedLibraries(std::string("libggml-cpu-") + name)) {
            variants.insert(file);
        }
    }
    ASSERT_EQ(variants.size(), 1u);
    EXPECT_EQ(std::filesystem::path(*variants.begin()).parent_path(), folder);
}

TEST(DependencySmoke, WhisperAndParakeetAnswer) {
    ASSERT_TRUE(wf::GgmlCpuBackend::load().loaded);
    // The exact version ties this test to the pinned build, so changing the pin means changing
    // this string too. Parakeet's version is only required to be non-empty.
    EXPECT_STREQ(whisper_version(), "1.9.1");
    EXPECT_NE(std::string(whisper_print_system_info()).find("CPU"), std::string::npos);
    EXPECT_FALSE(std::string(parakeet_version()).empty());
    EXPECT_FALSE(std::string(parakeet_print_system_info()).empty());
}

TEST(DependencySmoke, LlamaTokenisesGermanWithVocabOnlyModel) {
    const char* prefix = std::getenv("WF_DEPS_PREFIX");
    ASSERT_NE(prefix, nullptr);
    const std::string vocabPath =
        std::string(prefix) + "/share/wortfunk-deps/vocab/ggml-vocab-llama-spm.gguf";
    ASSERT_TRUE(std::filesystem::exists(vocabPath)) << vocabPath;

    // Installed before the backend and model calls so that their messages are dropped as well. The
    // callback is global and stays in place after this test.
    llama_log_set(quietLog, nullptr);
    llama_backend_init();
    llama_model_params params = llama_model_default_params();
    // Loads the tokenizer data without any weights, which is all that a vocabulary file offers.
    params.vocab_only = true;
    llama_model* model = llama_model_load_from_file(vocabPath.c_str(), params);
    ASSERT_NE(model, nullptr);
    const llama_vocab* vocab = llama_model_get_vocab(model);

    const std::string text = "Das ist ein Test, schöne Grüße aus München.";
    std::vector<llama_token> tokens(128);
    // Lengths are in bytes: the text has 43 characters, four of them two bytes long, so 47 are
    // passed. A buffer that is too small gives a negative count, which the check for a positive n
    // catches along with an empty result.
    const int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                                     static_cast<int32_t>(tokens.size()), /*add_special=*/false,
                                     /*parse_special=*/false);
    ASSERT_GT(n, 0);
    // Cuts the 128 slots to the tokens written; the unused zero entries would otherwise be turned
    // into pieces too.
    tokens.resize(static_cast<size_t>(n));

    std::vector<std::string> pieces;
    for (llama_token token : tokens) {
        char buffer[64];
        // The piece is written without a terminating zero, so the string must be built from the
        // returned length. The 0 strips no leading blanks, which the expected pieces need to show
        // word starts.
        const int32_t len = llama_token_to_piece(vocab, token, buffer, sizeof buffer, 0, /*special=*/false);
        ASSERT_GT(len, 0);
        pieces.emplace_back(buffer, static_cast<size_t>(len));
    }
    // SentencePiece pieces of the llama vocabulary: a leading blank marks a
    // word start; umlauts and "ß" stay whole UTF-8 characters.
    const std::vector<std::string> expected = {" Das", " ist", " ein", " Test", ",",    " sch",     "ö",
                                               "ne",   " Gr",  "ü",    "ße",    " aus", " München", "."};
    EXPECT_EQ(pieces, expected);

    std::string joined;
    for (const auto& piece : pieces) {
        joined += piece;
    }
    // The tokenizer puts a blank before the text, hence 48 bytes joined from 47. Comparing the
    // whole also shows that no byte of an umlaut was lost between pieces.
    EXPECT_EQ(joined, " " + text);

    // The vocabulary belongs to the model, so vocab must not be used from here on.
    llama_model_free(model);
    llama_backend_free();
}

} // namespace
