#include "Platform/GgmlCpuBackend.h"

#include <ggml-backend.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string_view>

namespace wf {

namespace {

// ggml's CPU kernels run a graph on OpenMP (libgomp): after every operation
// the threads meet at a barrier, where one that arrives early spins for
// GOMP_SPINCOUNT rounds before it sleeps; libgomp's default is 300,000, some
// milliseconds. When another program takes a CPU in the middle of a request,
// the threads spin through every barrier the thread that lost its CPU holds
// them at, instead of leaving their CPUs to it, and the request takes many
// times as long. A shorter spin keeps the speed on free CPUs
// (src/WortfunkLlama/README.md has the figures). libgomp reads the variable
// once, as it is loaded with libggml-base when the program starts: before
// main() and before the program's own constructors, and the C library sets
// the environment back to the one the program was started with before
// either. So the program starts itself once more with the variable set, from
// its pre-initialiser (this file is linked into every program that runs
// ggml), before any library has started; unless whoever started it chose the
// waiting themselves (GOMP_SPINCOUNT or OMP_WAIT_POLICY set, as it is for
// the second start and for the helper processes, which inherit it). When
// that fails, the program goes on with libgomp's own waiting.
void startWithOpenMpWaiting(int, char** argv, char** envp) {
    constexpr std::string_view spinCount = "GOMP_SPINCOUNT=";
    constexpr std::string_view waitPolicy = "OMP_WAIT_POLICY=";
    constexpr std::size_t most = 1024;
    static char setting[] = "GOMP_SPINCOUNT=3000";
    std::array<char*, most + 2> environment{};
    std::size_t count = 0;
    for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with(spinCount) || variable.starts_with(waitPolicy) || count == most) {
            return;
        }
        environment[count++] = *entry;
    }
    environment[count] = setting;
    execve("/proc/self/exe", argv, environment.data());
}

[[gnu::section(".preinit_array"),
  gnu::used]] void (*const openMpWaitingFirst)(int, char**, char**) = &startWithOpenMpWaiting;

// The file a symbol of a loaded shared object comes from.
std::filesystem::path objectFileOf(const void* symbol) {
    Dl_info info{};
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

// The file libggml was loaded from (the process's own view, so it is right
// wherever the library was found: run path, library path or system folder).
std::filesystem::path ggmlLibraryFile() {
    std::filesystem::path found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name == nullptr) {
                return 0;
            }
            const std::filesystem::path path(info->dlpi_name);
            if (!path.filename().string().starts_with("libggml.so")) {
                return 0;
            }
            *static_cast<std::filesystem::path*>(data) = path;
            return 1;
        },
        &found);
    return found;
}

ggml_backend_reg_t registeredCpuBackend() {
    ggml_backend_dev_t device = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    return device != nullptr ? ggml_backend_dev_backend_reg(device) : nullptr;
}

GgmlCpuBackend loadOnce() {
    GgmlCpuBackend result;
    result.folder = GgmlCpuBackend::folderOfGgml();
    if (registeredCpuBackend() == nullptr && !result.folder.empty()) {
        ggml_backend_load_all_from_path(result.folder.c_str());
    }
    ggml_backend_reg_t cpu = registeredCpuBackend();
    if (cpu == nullptr) {
        return result;
    }
    result.loaded = true;
    // Every variant registers as "CPU"; its file tells them apart.
    const std::filesystem::path file =
        objectFileOf(ggml_backend_reg_get_proc_address(cpu, "ggml_backend_get_features"));
    result.file = file.string();
    const std::string stem = file.stem().string();
    constexpr std::string_view prefix = "libggml-cpu-";
    result.variant = stem.starts_with(prefix) ? stem.substr(prefix.size()) : stem;
    return result;
}

} // namespace

std::string GgmlCpuBackend::folderOfGgml() {
    return ggmlLibraryFile().parent_path().string();
}

const GgmlCpuBackend& GgmlCpuBackend::load() {
    static const GgmlCpuBackend loaded = loadOnce();
    return loaded;
}

} // namespace wf
