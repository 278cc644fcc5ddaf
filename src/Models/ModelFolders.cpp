#include "Models/ModelFolders.h"

#include "Foundation/Paths.h"

#include <QDir>

namespace wf {

QString ModelFolders::modelDir(LocalSTTEngine engine) {
    return Paths::modelsDir() + QLatin1Char('/') + cacheFolderName(engine);
}

void ModelFolders::ensureDirectories() {
    Paths::ensureBaseDirectories();
    for (LocalSTTEngine engine : kAllLocalSTTEngines) {
        QDir().mkpath(modelDir(engine));
    }
}

} // namespace wf
