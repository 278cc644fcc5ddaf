#include "Foundation/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <pwd.h>
#include <unistd.h>

namespace wf {
namespace {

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
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return QDir::cleanPath(value);
    }
    return homeFolder() + QLatin1Char('/') + QLatin1String(fallbackBelowHome);
}

QString join(const QString& folder, const QString& name) {
    return folder + QLatin1Char('/') + name;
}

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
    if (dir.isEmpty()) {
        return std::nullopt;
    }
    const QString path = QDir::cleanPath(dir + QStringLiteral("/../libexec/wortfunk/llama-server"));
    const QFileInfo info(path);
    if (info.isFile() && info.isExecutable()) {
        return path;
    }
    return std::nullopt;
}

std::optional<QString> Paths::llamaServerExecutable() {
    return llamaServerExecutable(executableDir());
}

void Paths::ensureBaseDirectories() {
    const QStringList folders{appSupport(), settingsDir(), modelsDir(), logsDir(), exportsDir()};
    for (const QString& folder : folders) {
        QDir().mkpath(folder);
    }
}

} // namespace wf
