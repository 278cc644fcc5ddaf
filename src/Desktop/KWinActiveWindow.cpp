#include "Desktop/FrontmostApplication.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>
#include <mutex>

namespace wf {

namespace {

const QString kKWinService = QStringLiteral("org.kde.KWin");
const QString kPluginName = QStringLiteral("wortfunk-active-window");
const QString kReceiverPath = QStringLiteral("/de/talvik/wortfunk/ActiveWindow");
const QString kReceiverInterface = QStringLiteral("de.talvik.wortfunk.ActiveWindow");

std::mutex& windowLock() {
    static std::mutex lock;
    return lock;
}
std::optional<FrontmostApplication>& latestWindow() {
    static std::optional<FrontmostApplication> window;
    return window;
}

// The folder of the script's file, from its writing until KWin has read and
// run that script (its first report names it) or the tracking stops: no exit
// path of the process, a signal's or a crash's included, leaves it behind
// after that. GUI thread.
struct ScriptFile {
    std::unique_ptr<QTemporaryDir> folder;
    QString name; // told apart from a script loaded before it
    unsigned written = 0;
};
ScriptFile& scriptFile() {
    static ScriptFile file;
    return file;
}

// KWin's script reports every activation here. Only KWin itself is believed:
// another program on the bus could otherwise choose how a paste is sent.
class ActiveWindowReceiver final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "de.talvik.wortfunk.ActiveWindow")

public:
    using QObject::QObject;

public Q_SLOTS:
    Q_SCRIPTABLE void Activated(const QString& resourceClass, const QString& resourceName,
                                const QString& processId, const QString& script) {
        const qlonglong pid = processId.toLongLong();
        const QString owner = connection().interface()->serviceOwner(kKWinService).value();
        if (owner.isEmpty() || message().service() != owner) {
            return;
        }
        // KWin has read the script: its file is of no more use.
        if (script == scriptFile().name) {
            scriptFile().folder.reset();
        }
        std::optional<FrontmostApplication> window;
        const QString identifier = !resourceClass.isEmpty() ? resourceClass : resourceName;
        if (!identifier.isEmpty()) {
            FrontmostApplication app;
            app.identifier = identifier;
            if (pid > 0) {
                app.pid = pid;
                app.name = processNameOf(pid);
            }
            if (!app.name) {
                app.name = identifier;
            }
            window = app;
        }
        std::lock_guard guard(windowLock());
        latestWindow() = window;
    }
};

// Plasma 5 names the active window `activeClient` and its signal
// `clientActivated`, Plasma 6 `activeWindow` and `windowActivated`.
// Strings only: KWin hands numbers over as doubles, and Plasma 5 its window
// classes as byte arrays.
QString scriptText(const QString& service, const QString& name) {
    return QStringLiteral(R"(function text(value) {
    if (value === undefined || value === null) {
        return "";
    }
    if (typeof value === "string") {
        return value;
    }
    try {
        return String.fromCharCode.apply(null, new Uint8Array(value));
    } catch (error) {
        return String(value);
    }
}
function report(w) {
    callDBus("%1", "%2", "%3", "Activated",
             w ? text(w.resourceClass) : "", w ? text(w.resourceName) : "", w ? String(w.pid) : "0", "%4");
}
if (workspace.windowActivated) {
    workspace.windowActivated.connect(report);
    report(workspace.activeWindow);
} else {
    workspace.clientActivated.connect(report);
    report(workspace.activeClient);
}
)")
        .arg(service, kReceiverPath, kReceiverInterface, name);
}

QDBusMessage scriptingCall(const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(kKWinService, QStringLiteral("/Scripting"),
                                                       QStringLiteral("org.kde.kwin.Scripting"), method);
    call.setArguments(arguments);
    return call;
}

// Writes the script into a new folder of its own; its path, none when it
// could not be written (the folder goes again then).
std::optional<QString> writeScript(const QString& service) {
    auto folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid()) {
        return std::nullopt;
    }
    const QString path = folder->filePath(QStringLiteral("active-window.js"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    ScriptFile& script = scriptFile();
    const QString name = QString::number(++script.written);
    QTextStream(&file) << scriptText(service, name);
    file.close();
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    script.folder = std::move(folder);
    script.name = name;
    return path;
}

} // namespace

bool startKWinActiveWindowTracking() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kKWinService).value()) {
        return false;
    }
    static ActiveWindowReceiver* receiver = nullptr;
    if (receiver == nullptr) {
        receiver = new ActiveWindowReceiver(QCoreApplication::instance());
        if (!bus.registerObject(kReceiverPath, receiver, QDBusConnection::ExportScriptableSlots)) {
            return false;
        }
    }
    // A script left by an earlier run of this application goes first: it
    // reports to a name that no longer exists.
    bus.call(scriptingCall(QStringLiteral("unloadScript"), {kPluginName}), QDBus::Block, 5000);
    // KWin reads the file only after `run` answered: it stays until the
    // script's first report (or the stop).
    const std::optional<QString> path = writeScript(bus.baseService());
    if (!path) {
        return false;
    }
    const QDBusReply<int> loaded =
        bus.call(scriptingCall(QStringLiteral("loadScript"), {*path, kPluginName}), QDBus::Block, 5000);
    if (!loaded.isValid() || loaded.value() < 0) {
        scriptFile().folder.reset();
        return false;
    }
    // Plasma 5 exports the script as /<id>, Plasma 6 as /Scripting/Script<id>.
    for (const QString& scriptPath : {QStringLiteral("/Scripting/Script%1").arg(loaded.value()),
                                      QStringLiteral("/%1").arg(loaded.value())}) {
        const QDBusMessage run = bus.call(
            QDBusMessage::createMethodCall(kKWinService, scriptPath, QStringLiteral("org.kde.kwin.Script"),
                                           QStringLiteral("run")),
            QDBus::Block, 5000);
        if (run.type() == QDBusMessage::ReplyMessage) {
            return true;
        }
    }
    scriptFile().folder.reset();
    return false;
}

void stopKWinActiveWindowTracking() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.call(scriptingCall(QStringLiteral("unloadScript"), {kPluginName}), QDBus::Block, 2000);
    }
    scriptFile().folder.reset();
    std::lock_guard guard(windowLock());
    latestWindow().reset();
}

std::optional<FrontmostApplication> kwinActiveWindow() {
    std::lock_guard guard(windowLock());
    return latestWindow();
}

} // namespace wf

#include "KWinActiveWindow.moc"
