/*
 * Derives the user's folders from the environment and the home folder, and finds the shipped
 * helper and data relative to the running executable. The folder getters only put strings
 * together, so a returned path need not exist. The two lookups do ask the disk, and
 * `ensureBaseDirectories` alone creates anything.
 */
#include "Foundation/Paths.h"

#include "Foundation/PrivateFiles.h"

#include <QDir>
#include <QFileInfo>
#include <pwd.h>
#include <unistd.h>

namespace wf {
namespace {

// HOME wins when it is set and not empty, then the password entry of the real user id, and Qt's
// own answer comes last.
QString homeFolder() {
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty()) {
        return QString::fromLocal8Bit(home);
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return QString::fromLocal8Bit(entry->pw_dir);
    }
    return QDir::homePath();
}

// An XDG base folder: the variable when it holds an absolute path, otherwise
// the fallback below the home folder.
QString xdgFolder(const char* variable, const char* fallbackBelowHome) {
    const QString value = QString::fromLocal8Bit(qgetenv(variable));
    // A relative value is ignored, not resolved against the working directory: "data" in
    // XDG_DATA_HOME leads to the fallback, while "/tmp/x/" becomes "/tmp/x".
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return QDir::cleanPath(value);
    }
    return homeFolder() + QLatin1Char('/') + QLatin1String(fallbackBelowHome);
}

QString join(const QString& folder, const QString& name) {
    return folder + QLatin1Char('/') + name;
}

// The installed layout seen from the program's folder (set by the build from
// the install folders); the build tree keeps the default layout.
#ifndef WF_BIN_TO_HELPERDIR
#define WF_BIN_TO_HELPERDIR "../libexec/wortfunk"
#endif
#ifndef WF_BIN_TO_DATADIR
#define WF_BIN_TO_DATADIR "../share/wortfunk"
#endif

// The places below `dir` where an installation or the build tree keeps
// `installed` (relative to the program's folder), the installed one first.
QStringList candidatesBeside(const QString& dir, const char* installed, const char* buildTree) {
    // From "/opt/w/bin", "../share/wortfunk" becomes "/opt/w/share/wortfunk".
    QStringList candidates{QDir::cleanPath(join(dir, QLatin1String(installed)))};
    const QString mirrored = QDir::cleanPath(join(dir, QLatin1String(buildTree)));
    // In the default layout both paths are the same, and one candidate is enough.
    if (mirrored != candidates.front()) {
        candidates << mirrored;
    }
    return candidates;
}

// The link names the real program file, so starting it through a symbolic link elsewhere still
// gives the folder of the installation. Empty when the link cannot be read, which both lookups
// take as nothing found.
QString executableDir() {
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return self.symLinkTarget().isEmpty() ? QString() : QFileInfo(self.symLinkTarget()).absolutePath();
}

} // namespace

QString Paths::appSupport() {
    return join(xdgFolder("XDG_DATA_HOME", ".local/share"), QStringLiteral("Wortfunk"));
}

QString Paths::stateDir() {
    return join(xdgFolder("XDG_STATE_HOME", ".local/state"), QStringLiteral("Wortfunk"));
}

// Crash logs live below the state folder, apart from the logs in `logsDir`, which belong to the
// data folder.
QString Paths::crashLogDir() {
    return stateDir();
}

QString Paths::settingsDir() {
    return join(appSupport(), QStringLiteral("settings"));
}

QString Paths::modelsDir() {
    return join(appSupport(), QStringLiteral("models"));
}

QString Paths::vadModelDir() {
    return join(modelsDir(), QStringLiteral("silero-vad"));
}

QString Paths::logsDir() {
    return join(appSupport(), QStringLiteral("logs"));
}

QString Paths::exportsDir() {
    return join(appSupport(), QStringLiteral("exports"));
}

std::optional<QString> Paths::llamaServerExecutable(const QString& dir) {
    // Without this check the joined path would begin with "/" and the search would start at the
    // root of the file system.
    if (dir.isEmpty()) {
        return std::nullopt;
    }
    for (const QString& folder : candidatesBeside(dir, WF_BIN_TO_HELPERDIR, "../libexec/wortfunk")) {
        const QString path = join(folder, QStringLiteral("llama-server"));
        const QFileInfo info(path);
        // A candidate that is missing or not executable is passed over, so the next one still gets
        // its turn.
        if (info.isFile() && info.isExecutable()) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<QString> Paths::llamaServerExecutable() {
    return llamaServerExecutable(executableDir());
}

QString Paths::shippedDataDir(const QString& dir) {
    if (dir.isEmpty()) {
        return {};
    }
    for (const QString& folder : candidatesBeside(dir, WF_BIN_TO_DATADIR, "../share/wortfunk")) {
        // Only the folder itself is checked, not what it holds; the first one that exists wins.
        if (QFileInfo(folder).isDir()) {
            return folder;
        }
    }
    return {};
}

QString Paths::shippedDataDir() {
    return shippedDataDir(executableDir());
}

void Paths::ensureBaseDirectories() {
    // The state folder and the folder of `vadModelDir` are not among these, so whoever writes
    // there has to create them.
    const QStringList folders{appSupport(), settingsDir(), modelsDir(), logsDir(), exportsDir()};
    for (const QString& folder : folders) {
        PrivateFiles::makeFolder(folder);
    }
}

} // namespace wf
