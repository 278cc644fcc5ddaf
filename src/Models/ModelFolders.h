#pragma once

#include "Models/LocalSTTEngine.h"

#include <QString>

namespace wf {

// The local engines' model folders below Paths::modelsDir(). Stateless and
// recomputed from the environment on every call, like Paths. Any thread.
struct ModelFolders {
    static QString modelDir(LocalSTTEngine engine);

    // Paths::ensureBaseDirectories() and every local engine's model folder.
    // Errors are ignored silently; a later write into a missing folder reports
    // in its owner.
    static void ensureDirectories();
};

} // namespace wf
