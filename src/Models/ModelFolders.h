#pragma once

#include "Models/LocalSTTEngine.h"

#include <QString>
#include <expected>

namespace wf {

// The local engines' model folders below Paths::modelsDir(). Stateless and
// recomputed from the environment on every call, like Paths. Any thread.
struct ModelFolders {
    static QString modelDir(LocalSTTEngine engine);

    // Paths::ensureBaseDirectories() and every local engine's model folder.
    // Errors are ignored silently; a later write into a missing folder reports
    // in its owner.
    static void ensureDirectories();

    // A download's target folder: creates `folder` with its parents; true
    // when it did not exist before, the system's reason when it cannot be
    // made.
    static std::expected<bool, QString> createForDownload(const QString& folder);
    // Removes `folder` when it is empty: a failed download that made it
    // leaves no empty folder behind. A folder with anything in it stays.
    static void removeIfEmpty(const QString& folder);
};

} // namespace wf
