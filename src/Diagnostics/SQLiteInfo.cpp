/*
 * Reads the sizes of a database file and its two companions from the file system, without opening
 * the database, and formats byte counts for display.
 */
#include "Diagnostics/SQLiteInfo.h"

#include <array>
#include <sys/stat.h>

namespace wf {
namespace {

std::int64_t fileSize(const QString& path) {
    struct stat info {};
    // Anything but a regular file, such as a directory, counts as 0 as well.
    if (::stat(path.toLocal8Bit().constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    return static_cast<std::int64_t>(info.st_size);
}

} // namespace

SQLiteInfo::Snapshot SQLiteInfo::snapshot(const QString& storePath) {
    Snapshot s;
    s.mainBytes = fileSize(storePath);
    s.walBytes = fileSize(storePath + QStringLiteral("-wal"));
    s.shmBytes = fileSize(storePath + QStringLiteral("-shm"));
    return s;
}

QString SQLiteInfo::formatBytes(std::int64_t bytes, const QLocale& locale) {
    if (bytes < 1000) {
        return locale.toString(static_cast<qlonglong>(bytes)) + QStringLiteral(" Byte");
    }
    static constexpr std::array<const char*, 4> units{"KB", "MB", "GB", "TB"};
    static constexpr std::array<int, 4> decimals{0, 1, 2, 2};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // 2345678 bytes start as 2345.678 KB and become 2.345678 MB, shown with one decimal as 2.3 MB.
    // The unit test stops at TB, so larger values just grow there.
    while (value >= 1000.0 && unit + 1 < units.size()) {
        value /= 1000.0;
        ++unit;
    }
    return locale.toString(value, 'f', decimals.at(unit)) + QLatin1Char(' ') + QLatin1String(units.at(unit));
}

} // namespace wf
