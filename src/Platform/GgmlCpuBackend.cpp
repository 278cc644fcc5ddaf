#include "Platform/GgmlCpuBackend.h"

#include <ggml-backend.h>

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <string_view>

namespace wf {

namespace {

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
