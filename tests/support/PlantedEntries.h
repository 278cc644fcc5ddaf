#pragma once

// What may be planted where the application reads a file of its own: a named
// pipe, a link to /dev/zero, a folder, a sparse file of 1 GiB. Header only,
// for the tests of the real binary as well, which link no support library.
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace wf::test {

struct PlantedEntry {
    const char* name;
    mode_t type;                        // what lstat sees where it was planted
    bool (*plant)(const QString& path); // false when planting failed
};

inline const std::vector<PlantedEntry>& plantedEntries() {
    static const std::vector<PlantedEntry> all{
        {"named pipe", S_IFIFO,
         [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"link to /dev/zero", S_IFLNK,
         [](const QString& path) {
             return ::symlink("/dev/zero", QFile::encodeName(path).constData()) == 0;
         }},
        {"folder", S_IFDIR, [](const QString& path) { return QDir().mkpath(path); }},
        {"sparse file of 1 GiB", S_IFREG,
         [](const QString& path) {
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 30);
         }},
    };
    return all;
}

// The type bits lstat sees at `path`; 0 when nothing is there.
inline mode_t entryType(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

} // namespace wf::test
