/*
 * Checks that loading ggml's CPU backend picks the library variant this processor can use best,
 * and registers it once. The expected variant is worked out separately from the processor's
 * features and compared with the loaded one.
 */
#include "Platform/GgmlCpuBackend.h"

#include <gtest/gtest.h>

#include <ggml-backend.h>

#include <filesystem>
#include <string>

namespace wf {
namespace {

// The variant ggml should pick on this processor among the ones the
// dependency build installs.
std::string bestVariantForThisProcessor() {
    __builtin_cpu_init();
    // The most demanding variants are asked first. All five AVX-512 features are needed; without
    // one of them the choice falls through to AVX2.
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512cd");
    if (avx512) {
        // Needs two further features on top of the five; otherwise it is skylakex.
        return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni") ? "icelake"
                                                                                            : "skylakex";
    }
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2")) {
        return "haswell";
    }
    return "x64";
}

// Counts by name, so a variant loaded twice would show up as 2.
std::size_t registeredCpuBackends() {
    std::size_t count = 0;
    for (std::size_t i = 0; i < ggml_backend_reg_count(); ++i) {
        if (std::string(ggml_backend_reg_name(ggml_backend_reg_get(i))) == "CPU") {
            ++count;
        }
    }
    return count;
}

TEST(GgmlCpuBackendTest, LoadsTheBestVariantBesideLibggmlOnce) {
    const GgmlCpuBackend& cpu = GgmlCpuBackend::load();
    ASSERT_TRUE(cpu.loaded) << "nothing loaded from " << cpu.folder;
    EXPECT_EQ(cpu.variant, bestVariantForThisProcessor());
    // From the installed prefix, next to libggml itself.
    EXPECT_EQ(std::filesystem::path(cpu.file).parent_path(), std::filesystem::path(cpu.folder));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(cpu.folder) / "libggml.so"));
    // Checked only when the variable is set. Both paths are resolved first, so symbolic links make
    // no difference.
    if (const char* prefix = std::getenv("WF_DEPS_PREFIX")) {
        EXPECT_EQ(std::filesystem::canonical(cpu.folder),
                  std::filesystem::canonical(std::string(prefix) + "/lib"));
    }

    // Asking again loads nothing more: one CPU backend for the whole process.
    EXPECT_EQ(&GgmlCpuBackend::load(), &cpu);
    EXPECT_EQ(registeredCpuBackends(), 1u);
    ASSERT_NE(ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU), nullptr);
}

} // namespace
} // namespace wf
