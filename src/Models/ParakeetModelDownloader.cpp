#include "Models/ParakeetModelDownloader.h"

#include "Models/StreamingDownloadHelper.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>

namespace wf {

std::expected<QString, QString> ParakeetModelDownloader::computeBundleHash(const QString& folder,
                                                                          const QStringList& topLevelEntries) {
    const QFileInfo root(folder);
    if (!root.isDir() || !root.isReadable()) {
        return std::unexpected(QStringLiteral("could not enumerate ") + folder);
    }
    const QDir base(folder);
    QStringList lines;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isFile() || info.isSymLink()) {
            continue;
        }
        const QString relative = base.relativeFilePath(path);
        if (relative == QLatin1String(".verified")) {
            continue;
        }
        const QString first = relative.section(QLatin1Char('/'), 0, 0);
        if (!topLevelEntries.isEmpty() && !topLevelEntries.contains(first)) {
            continue;
        }
        const std::expected<QString, QString> digest = StreamingDownloadHelper::sha256(path);
        if (!digest) {
            return std::unexpected(digest.error());
        }
        lines << relative + QLatin1Char('\n') + *digest + QLatin1Char('\n');
    }
    std::sort(lines.begin(), lines.end());
    return QString::fromLatin1(
        QCryptographicHash::hash(lines.join(QString()).toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace wf
