#include "Bootstrap/AppDelegate.h"
#include "Models/ModelFolders.h"

#include "Bootstrap/AppBootSequence.h"
#include "Bootstrap/AppBootstrap.h"
#include "Bootstrap/AppShutdownManager.h"
#include "Bootstrap/LegacyBoot.h"
#include "Bootstrap/MaintenanceAssembly.h"
#include "Bootstrap/Relaunch.h"
#include "Bootstrap/VersionReport.h"
#include "Desktop/DisplaySession.h"
#include "Foundation/Paths.h"
#include "Foundation/PrivateFiles.h"
#include "Logging/AppLog.h"
#include "Models/ModelCacheLocator.h"
#include "Platform/MicrophoneAccess.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/GermanFormat.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace wf {

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationWillFinishLaunching(AppDependencies::BootOptions options) {
    LegacyBoot::enforceSingleInstance();

    AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
    // What older versions made under the user's umask becomes private too.
    int tightened = 0;
    for (const QString& root :
         {Paths::appSupport(), Paths::stateDir(), QFileInfo(JSONFileUserDefaults::standardPath()).path()}) {
        tightened += PrivateFiles::tighten(root);
    }
    if (tightened > 0) {
        AppLog::systemLog(
            AppLog::Category::lifecycle, AppLog::Level::info,
            QStringLiteral("private files: access of other users removed from %1 entries").arg(tightened));
    }
    // The crash log's folder, made here before anything else can make it under the umask.
    PrivateFiles::makeFolder(Paths::stateDir());
    ModelFolders::ensureDirectories();
    ModelCacheLocator().migrateLegacyLayout(Paths::modelsDir());
    // Which copy runs (the program the autostart entry and a relaunch start)
    // and where it found what ships with it: the build tree's folders or an
    // installation's.
    const QString none = QStringLiteral("(none)");
    const QString data = Paths::shippedDataDir();
    AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::info,
                      QStringLiteral("program: %1; shipped data: %2; llama-server helper: %3")
                          .arg(Relaunch::ownExecutable(), data.isEmpty() ? none : data,
                               Paths::llamaServerExecutable().value_or(none)));

    AppShutdownManager::installFastAbort();

    static SessionMicrophoneAccess microphone;
    AppBootstrap::requestMicPermissionProactively(microphone);

    deps = AppDependencies::boot(this, std::move(options));
}

void AppDelegate::applicationDidFinishLaunching() {
    if (deps) {
        deps->run();
    }
    if (onDidFinishLaunching) {
        onDidFinishLaunching();
    }
    QTimer::singleShot(0, this, [this] {
        if (deps) {
            deps->installMainMenu();
        }
    });
}

void AppDelegate::applicationShouldTerminate() {
    AppDependencies::quitNow();
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (hasVisibleWindows) {
        return true;
    }
    if (onReopen) {
        onReopen();
    }
    return true;
}

int runWortfunk(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], LegacyBoot::versionSwitch) == 0) {
            std::fputs(versionReport().toUtf8().constData(), stdout);
            return 0;
        }
    }
    if (MaintenanceAssembly::benchmarkArguments(argc, argv)) {
        return MaintenanceAssembly::runBenchmarkCommand(argc, argv);
    }

    // On a Wayland session the windows go through Xwayland unless the user chose otherwise.
    choosePreferredQtPlatform(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wortfunk"));
    QApplication::setApplicationDisplayName(QStringLiteral("Wortfunk"));
    QApplication::setDesktopFileName(QStringLiteral("wortfunk"));
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    // The UI is German whatever the system's locale, Qt's own texts included.
    if (!GermanFormat::installForQt(app)) {
        AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::warning,
                          QStringLiteral("Qt's German translations are not installed; Qt's own texts stay "
                                         "English"));
    }

    AppDelegate delegate;
    // A second start asks this copy to come forward, as a click on its icon.
    LegacyBoot::setActivationHandler([&delegate] {
        bool visible = false;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            visible = visible || (window->isVisible() && window->isWindow() && !window->isMinimized() &&
                                  window->objectName() == QStringLiteral("main"));
        }
        delegate.applicationShouldHandleReopen(visible);
    });
    // A start refused because another copy uses the same data says so in a window.
    LegacyBoot::setRefusalNotice([](const QString& text) {
        QMessageBox::warning(nullptr, QStringLiteral("Wortfunk läuft bereits"), text);
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.applicationShouldTerminate(); });

    delegate.applicationWillFinishLaunching();
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return app.exec();
}

} // namespace wf
