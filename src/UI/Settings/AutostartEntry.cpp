/*
 * Switches login start on and off by writing or removing one desktop entry file, and reads that
 * file back to tell whether it is on. Nothing is cached: isEnabled() and apply() both go to the
 * disk through filePath(), so an edit made by another program shows up on the next read. The text
 * that apply() writes comes from entryText(), which passes the program path through
 * quotedExecArgument().
 */
#include "UI/Settings/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

namespace wf {

namespace {

// An Exec argument: quoted when it holds anything beyond plain path
// characters, with the characters desktop entries reserve escaped; "%" is
// doubled either way.
QString quotedExecArgument(const QString& argument) {
    QString text = argument;
    // A lone percent sign would start a field code in an Exec line, so "100%" becomes "100%%".
    text.replace(QLatin1Char('%'), QStringLiteral("%%"));
    static const QString plain = QStringLiteral("/._-+");
    const bool needsQuotes = std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return !(c.isLetterOrNumber() || plain.contains(c) || c == QLatin1Char('%'));
    });
    if (!needsQuotes) {
        return text;
    }
    QString quoted;
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    // The file format escapes a backslash once more.
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// RemoveError is passed in by apply() itself; the other values come from QSaveFile.
QString describe(QFileDevice::FileError error, const QString& path) {
    switch (error) {
    case QFileDevice::PermissionsError:
    case QFileDevice::OpenError:
    case QFileDevice::WriteError:
        return QStringLiteral("„%1“ ist nicht beschreibbar.").arg(path);
    case QFileDevice::RemoveError:
        return QStringLiteral("„%1“ ließ sich nicht entfernen.").arg(path);
    default:
        return QStringLiteral("„%1“ ließ sich nicht schreiben.").arg(path);
    }
}

} // namespace

AutostartEntry::AutostartEntry(QString autostartFolder, QString executable)
    : folder_(std::move(autostartFolder))
    , executable_(std::move(executable)) {}

QString AutostartEntry::defaultFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG rules have a relative path ignored, so it is treated like an unset variable.
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/autostart");
}

QString AutostartEntry::filePath() const {
    return QDir(folder_).filePath(fileName);
}

bool AutostartEntry::isEnabled() const {
    if (!QFileInfo(filePath()).isFile()) {
        return false;
    }
    QSettings entry(filePath(), QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    const auto isTrue = [&entry](const QString& key, const QString& fallback) {
        return entry.value(key, fallback)
                   .toString()
                   .trimmed()
                   .compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
    };
    // The fallbacks decide for missing keys: without "Hidden" the entry is not hidden, without the
    // GNOME key it is not disabled, so a file with neither counts as on.
    return !isTrue(QStringLiteral("Hidden"), QStringLiteral("false")) &&
           isTrue(QStringLiteral("X-GNOME-Autostart-enabled"), QStringLiteral("true"));
}

QByteArray AutostartEntry::entryText(const QString& executable) {
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Wortfunk\n"
                                  "Comment=Diktieren per Push-to-Talk\n"
                                  "Exec=%1\n"
                                  "Icon=wortfunk\n"
                                  "Terminal=false\n"
                                  "X-GNOME-Autostart-enabled=true\n")
                       .arg(quotedExecArgument(executable));
    return text.toUtf8();
}

std::expected<void, QString> AutostartEntry::apply(bool enabled) const {
    const QString path = filePath();
    if (!enabled) {
        QFile file(path);
        // A file that is already gone counts as success, so switching off twice is no error.
        if (file.exists() && !file.remove()) {
            return std::unexpected(describe(QFileDevice::RemoveError, path));
        }
        return {};
    }
    // Checked after the branch above, so switching off works without a known program path.
    if (executable_.isEmpty()) {
        return std::unexpected(QStringLiteral("Der Programmpfad von Wortfunk ist nicht bekannt."));
    }
    if (!QDir().mkpath(folder_)) {
        return std::unexpected(QStringLiteral("Der Ordner „%1“ ließ sich nicht anlegen.").arg(folder_));
    }
    // QSaveFile fills a temporary file beside the target and renames it in commit(). An older
    // entry stays whole until then, and the errors below name the folder.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return std::unexpected(describe(file.error(), folder_));
    }
    // A failed write is remembered by QSaveFile and makes commit() fail, so the result is not
    // looked at here.
    file.write(entryText(executable_));
    if (!file.commit()) {
        return std::unexpected(describe(file.error(), folder_));
    }
    return {};
}

} // namespace wf
