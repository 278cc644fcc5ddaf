/*
 * Asks the desktop's file manager over D-Bus to show a path and falls back to opening the folder.
 * reveal sends the call without waiting; a watcher receives the reply later and runs the opener if
 * it is an error. With no session bus the opener runs at once.
 */
#include "Platform/FileManagerReveal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace wf {

// The opener is held by shared pointer because a pending reply keeps its own copy and may arrive
// after this object is gone.
FreedesktopFileManagerReveal::FreedesktopFileManagerReveal(FolderOpener openFolder)
    : openFolder_(std::make_shared<FolderOpener>(openFolder ? std::move(openFolder) : &openWithXdgOpen)) {}

bool FreedesktopFileManagerReveal::openWithXdgOpen(const QString& folder) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        return false;
    }
    // An argument vector, never a shell: the path is passed as it is.
    return QProcess::startDetached(program, {folder});
}

void FreedesktopFileManagerReveal::reveal(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // A directory is its own fallback folder; for anything else, a missing path included, it is
    // the parent: /a/b.txt gives /a.
    const QString folder = QFileInfo(absolute).isDir() ? absolute : QFileInfo(absolute).absolutePath();
    auto openFolder = openFolder_;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        (*openFolder)(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
    // The application owns the watcher, so it does not depend on this object's lifetime;
    // deleteLater frees it once the reply is handled.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [openFolder, folder](QDBusPendingCallWatcher* finished) {
                         if (finished->isError()) {
                             (*openFolder)(folder);
                         }
                         finished->deleteLater();
                     });
}

} // namespace wf
