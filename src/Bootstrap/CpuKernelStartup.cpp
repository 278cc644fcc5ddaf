/*
 * Loads the ggml CPU backend and logs the result, with the variant and file on success and the
 * folder on failure.
 */
#include "Bootstrap/CpuKernelStartup.h"

#include "Logging/AppLog.h"
#include "Platform/GgmlCpuBackend.h"

namespace wf {

void loadCpuKernelsAtStart() {
    const GgmlCpuBackend& cpu = GgmlCpuBackend::load();
    if (cpu.loaded) {
        AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::info,
                          QStringLiteral("ggml CPU backend: %1 (%2)")
                              .arg(QString::fromStdString(cpu.variant), QString::fromStdString(cpu.file)));
    } else {
        // A failure is only logged: the function returns normally and its caller gets no sign of
        // it.
        AppLog::systemLog(
            AppLog::Category::lifecycle, AppLog::Level::error,
            QStringLiteral("ggml CPU backend: none could be loaded from %1; local models cannot open")
                .arg(QString::fromStdString(cpu.folder)));
    }
}

} // namespace wf
