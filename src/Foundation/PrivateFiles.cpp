#include "Foundation/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace wf::PrivateFiles {

namespace {

constexpr mode_t groupAndOther = S_IRWXG | S_IRWXO;

// Clears the group and other bits of one entry, without following a link.
bool tightenOne(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || (info.st_mode & groupAndOther) == 0) {
        return false;
    }
    return ::chmod(path.c_str(), info.st_mode & 07777 & ~groupAndOther) == 0;
}

} // namespace

bool makeFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // The folders mkpath is about to create, deepest first.
    QStringList missing;
    for (QString dir = clean; !QFileInfo::exists(dir); dir = QFileInfo(dir).path()) {
        missing << dir;
        if (QFileInfo(dir).path() == dir) {
            break;
        }
    }
    if (!QDir().mkpath(clean)) {
        return false;
    }
    if (!missing.contains(clean)) {
        missing << clean;
    }
    for (const QString& dir : missing) {
        ::chmod(QFile::encodeName(dir).constData(), S_IRWXU);
    }
    return QFileInfo(clean).isDir();
}

int tighten(const QString& root) {
    const std::filesystem::path top(QFile::encodeName(root).toStdString());
    std::error_code error;
    if (!std::filesystem::exists(top, error)) {
        return 0;
    }
    // The root itself may be a link the user made (a folder on another disk): its target is ours.
    int changed = 0;
    struct stat info {};
    if (::stat(top.c_str(), &info) == 0 && (info.st_mode & groupAndOther) != 0 &&
        ::chmod(top.c_str(), info.st_mode & 07777 & ~groupAndOther) == 0) {
        ++changed;
    }
    if (!S_ISDIR(info.st_mode)) {
        return changed;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(
             top, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (tightenOne(it->path())) {
            ++changed;
        }
    }
    return changed;
}

} // namespace wf::PrivateFiles
