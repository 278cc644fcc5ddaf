/*
 * Finds, marks, measures and deletes the model folders of the local speech engines and brings
 * older folder layouts up to date. Methods that take an optional folder work on it in place of the
 * engine's default one. The object holds just a logger; the shared state is the disk itself, so
 * the migrations look at what is present before each move and can be repeated. Deleting and
 * marking return their errors, while the migrations only log theirs.
 */
#include "Models/ModelCacheLocator.h"
#include "Models/ModelFolders.h"

#include "Foundation/AtomicFile.h"
#include "Foundation/Paths.h"
#include "Foundation/PrivateFiles.h"
#include "Logging/AppLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace wf {

namespace {

// Differs from the current name, "parakeet-tdt-0.6b-v3", so both folders can exist side by side.
const QString kLegacyParakeetFolder = QStringLiteral("parakeet-tdt-v3");

// The first test follows links and is false for a link whose target is gone; the second still
// finds such a link, so it can be removed.
bool exists(const QString& path) {
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// Removes a file or a whole folder.
std::expected<void, QString> removePath(const QString& path) {
    const QFileInfo info(path);
    // A link to a folder is removed as a link by the branch below; recursing into it would empty
    // the folder it points to.
    if (info.isDir() && !info.isSymLink()) {
        if (!QDir(path).removeRecursively()) {
            return std::unexpected(QStringLiteral("could not remove ") + path);
        }
        return {};
    }
    QFile file(path);
    if (!file.remove()) {
        return std::unexpected(file.errorString());
    }
    return {};
}

} // namespace

ModelCacheLocator::ModelCacheLocator(Logger logger)
    : logger_(std::move(logger)) {
    // Calling an empty std::function throws, so a default is set once and the methods can log
    // without checking.
    if (!logger_) {
        logger_ = [](const QString& message) {
            AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::info, message);
        };
    }
}

QString ModelCacheLocator::folderFor(LocalSTTEngine engine, const std::optional<QString>& folder) const {
    return folder.value_or(ModelFolders::modelDir(engine));
}

QString ModelCacheLocator::whisperBinURL(const std::optional<QString>& folder) const {
    return folderFor(LocalSTTEngine::whisperLargeV3, folder) + QLatin1Char('/') +
           QLatin1String(kWhisperFileName);
}

// Writes an empty file whose presence is the whole message. Nothing is verified here: the caller
// must have checked the model first. The folder is created when missing.
std::expected<void, QString>
ModelCacheLocator::writeVerifiedFlag(LocalSTTEngine engine, const std::optional<QString>& folder) const {
    const QString dir = folderFor(engine, folder);
    if (!PrivateFiles::makeFolder(dir)) {
        return std::unexpected(QStringLiteral("could not create folder ") + dir);
    }
    return AtomicFile::write(dir + QLatin1Char('/') + QLatin1String(kVerifiedMarker), {});
}

void ModelCacheLocator::clearVerifiedFlag(LocalSTTEngine engine, const std::optional<QString>& folder) const {
    // The result is ignored, so a marker that is already absent is no error, but a failed removal
    // goes unreported too.
    QFile::remove(folderFor(engine, folder) + QLatin1Char('/') + QLatin1String(kVerifiedMarker));
}

std::expected<void, QString> ModelCacheLocator::deleteCache(LocalSTTEngine engine,
                                                            const std::optional<QString>& folder) const {
    const QString dir = folderFor(engine, folder);
    // A missing folder counts as deleted, so the call can be repeated.
    if (exists(dir)) {
        if (auto removed = removePath(dir); !removed) {
            return removed;
        }
    }
    // The old folder is touched only when the default location is meant; a caller that names its
    // own folder must not lose files elsewhere. Failing to remove it is logged and does not turn
    // the result into an error, because the current folder is already gone.
    if (engine == LocalSTTEngine::parakeetTdtV3 && !folder) {
        const QString legacy = Paths::modelsDir() + QLatin1Char('/') + kLegacyParakeetFolder;
        if (exists(legacy)) {
            if (auto removed = removePath(legacy); !removed) {
                logger_(QStringLiteral("legacy parakeet dir cleanup failed: ") + removed.error());
            }
        }
    }
    return {};
}

std::int64_t ModelCacheLocator::diskBytes(LocalSTTEngine engine, const std::optional<QString>& folder) const {
    return allocatedSize(folderFor(engine, folder));
}

// Sums the disk space the files occupy rather than their lengths, so a sparse file counts for less
// than its length. A path that is not a folder gives 0.
std::int64_t ModelCacheLocator::allocatedSize(const QString& folder) {
    if (!QFileInfo(folder).isDir()) {
        return 0;
    }
    std::int64_t total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        // lstat looks at a link itself, so link targets are not counted. A file that vanishes
        // between listing and lookup is skipped instead of failing the sum.
        if (lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        // st_blocks counts units of 512 bytes whatever the file system's block size: a 1-byte file
        // holding 8 such units adds 4096.
        total += static_cast<std::int64_t>(status.st_blocks) * 512;
    }
    return total;
}

// The two steps are independent; a failure in the first is logged and the second still runs.
void ModelCacheLocator::migrateLegacyLayout(const QString& modelsRoot) const {
    migrateLegacyWhisperLayout(modelsRoot);
    migrateLegacyParakeetLayout(modelsRoot);
}

void ModelCacheLocator::migrateLegacyWhisperLayout(const QString& modelsRoot) const {
    const QString legacy = modelsRoot + QLatin1Char('/') + QLatin1String(kWhisperFileName);
    if (!exists(legacy)) {
        return;
    }
    const QString newFolder = modelsRoot + QLatin1Char('/') + cacheFolderName(LocalSTTEngine::whisperLargeV3);
    const QString newFile = newFolder + QLatin1Char('/') + QLatin1String(kWhisperFileName);
    // The file in the new place wins and the old one stays where it is, so no model data is
    // overwritten or deleted here.
    if (exists(newFile)) {
        logger_(QStringLiteral("legacy whisper model present at ") + legacy +
                QStringLiteral(" and new layout already populated; skipping move"));
        return;
    }
    // Renaming does not create parent folders, so the target folder has to exist first.
    if (!QDir().mkpath(newFolder)) {
        logger_(QStringLiteral("legacy whisper model migration failed: could not create folder ") +
                newFolder);
        return;
    }
    QFile file(legacy);
    if (!file.rename(newFile)) {
        logger_(QStringLiteral("legacy whisper model migration failed: ") + file.errorString());
        return;
    }
    logger_(QStringLiteral("migrated legacy whisper model to ") + newFile);
}

// Carries over the marker alone; model files in the old folder are neither moved nor deleted.
void ModelCacheLocator::migrateLegacyParakeetLayout(const QString& modelsRoot) const {
    const QString legacyFolder = modelsRoot + QLatin1Char('/') + kLegacyParakeetFolder;
    if (!exists(legacyFolder)) {
        return;
    }
    const QString newFolder = modelsRoot + QLatin1Char('/') + cacheFolderName(LocalSTTEngine::parakeetTdtV3);
    const QString marker = QLatin1String(kVerifiedMarker);
    const QString legacyMarker = legacyFolder + QLatin1Char('/') + marker;
    const QString newMarker = newFolder + QLatin1Char('/') + marker;
    // The new marker is written before the old folder is removed. If writing fails, the method
    // returns with the old marker intact, and a later call can try again.
    if (exists(legacyMarker) && !exists(newMarker)) {
        auto written = QDir().mkpath(newFolder)
                           ? AtomicFile::write(newMarker, {})
                           : std::expected<void, QString>(
                                 std::unexpect, QStringLiteral("could not create folder ") + newFolder);
        if (!written) {
            logger_(QStringLiteral("parakeet .verified migration failed: ") + written.error());
            return;
        }
        logger_(QStringLiteral("migrated parakeet .verified marker to ") + newMarker);
    }
    // Hidden and system entries must be listed, or a folder holding just such files would look
    // empty and be deleted below.
    const QStringList entries =
        QDir(legacyFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // An empty list or the marker alone leads to removal; the marker next to one model file leaves
    // the folder in place. Removal is recursive because the old marker is still inside.
    if (entries.isEmpty() || entries == QStringList{marker}) {
        if (QDir(legacyFolder).removeRecursively()) {
            logger_(QStringLiteral("removed empty legacy parakeet dir at ") + legacyFolder);
        } else {
            logger_(QStringLiteral("removing empty legacy parakeet dir failed: could not remove ") +
                    legacyFolder);
        }
        return;
    }
    logger_(QStringLiteral("legacy parakeet dir at ") + legacyFolder +
            QStringLiteral(" still has files; leaving in place"));
}

} // namespace wf
