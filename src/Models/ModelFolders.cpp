/*
 * Turns engine names and paths into model folders and creates or removes those folders on disk.
 */
#include "Models/ModelFolders.h"

#include "Foundation/Paths.h"
#include "Foundation/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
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
        PrivateFiles::makeFolder(modelDir(engine));
    }
}

// `existed` has to be sampled before the folder is made, since afterwards it would be true in both
// cases. The `error_code` overload gives false for a missing path instead of throwing.
std::expected<bool, QString> ModelFolders::createForDownload(const QString& folder) {
    std::error_code failed;
    const bool existed = std::filesystem::is_directory(QFile::encodeName(folder).toStdString(), failed);
    // The user's alone, like the data folder around it.
    if (!PrivateFiles::makeFolder(folder)) {
        // `errno` is copied before another call can overwrite it; `EIO` replaces 0 so that the
        // reason never reads as success.
        const int error = errno;
        return std::unexpected(QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO)));
    }
    return !existed;
}

void ModelFolders::removeIfEmpty(const QString& folder) {
    // rmdir(2) removes only an empty folder.
    ::rmdir(QFile::encodeName(folder).constData());
}

} // namespace wf
