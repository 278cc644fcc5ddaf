/*
 * Answers what backend selection asks of the machine; the model path is fixed at construction, but
 * the file is looked up at each call, so a model added or removed later is noticed.
 */
#include "Supervision/Layer3Requirements.h"

#include "Layer3/LlamaCppBackend.h"
#include "Layer3/LlamaMemoryPriority.h"

#include <QFileInfo>

namespace wf {

DiskQwenInstallationProbe::DiskQwenInstallationProbe(QString modelsDir)
    : modelPath_(LlamaCppBackend::modelPath(modelsDir)) {}

bool DiskQwenInstallationProbe::isInstalled() {
    return QFileInfo::exists(modelPath_);
}

std::int64_t SystemRAMProbe::physicalMemoryBytes() {
    return static_cast<std::int64_t>(LlamaMemoryPriority::physicalMemoryBytes());
}

} // namespace wf
