#include "Models/ModelFolders.h"

#include "Foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <filesystem>
#include <system_error>
#include <unistd.h>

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

std::expected<bool, QString> ModelFolders::createForDownload(const QString& folder) {
    std::error_code failed;
    const bool created = std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), failed);
    if (failed) {
        return std::unexpected(QString::fromLocal8Bit(failed.message().c_str()));
    }
    return created;
}

void ModelFolders::removeIfEmpty(const QString& folder) {
    // rmdir(2) removes only an empty folder.
    ::rmdir(QFile::encodeName(folder).constData());
}

} // namespace wf
