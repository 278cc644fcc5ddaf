/*
 * Creates uniquely named staging folders for downloads and clears leftovers by matching the same
 * name prefixes. A prefix passed to `create` must be among the patterns in `sweep`, or its
 * leftovers stay on disk.
 */
#include "Models/ModelStagingFolders.h"

#include "Foundation/PrivateFiles.h"
#include "Logging/AppLog.h"

#include <QDir>
#include <QUuid>

namespace wf {

// The new UUID gives each attempt its own folder, so two downloads do not share partial files.
std::expected<QString, QString> ModelStagingFolders::create(const QString& parent, const QString& prefix) {
    const QString path = QDir(parent).filePath(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!PrivateFiles::makeFolder(path)) {
        return std::unexpected(QStringLiteral("could not create ") + path);
    }
    return path;
}

// Matching goes by name alone, so a folder still in use would be deleted too; that is why no
// download may be running.
QStringList ModelStagingFolders::sweep(const QString& modelsRoot) {
    const QDir root(modelsRoot);
    const QStringList patterns{QString::fromLatin1(kParakeetPrefix) + QLatin1Char('*'),
                               QString::fromLatin1(kVadPrefix) + QLatin1Char('*')};
    QStringList removed;
    // `Hidden` is needed because the prefixes start with a dot. `NoSymLinks` leaves links with a
    // matching name alone.
    const QStringList found = root.entryList(
        patterns, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QString& name : found) {
        if (QDir(root.filePath(name)).removeRecursively()) {
            removed << name;
        } else {
            AppLog::emit(AppLog::Category::lifecycle, AppLog::Level::warning,
                         QStringLiteral("model staging folder could not be removed: ") + name,
                         QStringLiteral("models.staging.sweep.fail"), {{QStringLiteral("folder"), name}});
        }
    }
    if (!removed.isEmpty()) {
        AppLog::emit(AppLog::Category::lifecycle, AppLog::Level::notice,
                     QStringLiteral("removed %1 leftover model staging folder(s)").arg(removed.size()),
                     QStringLiteral("models.staging.sweep"),
                     {{QStringLiteral("folders"), removed.join(QLatin1Char(','))}});
    }
    return removed;
}

} // namespace wf
