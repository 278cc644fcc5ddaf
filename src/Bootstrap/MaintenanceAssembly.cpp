/*
 * Builds the maintenance tools and connects them to the main menu, and also runs the benchmark as
 * a command of its own. In the windowed run, buildBenchmark has to come before installMainMenu,
 * because the menu gets its benchmark action only if the controller already exists. The menu's
 * closures hold bare pointers into this object's fields, so the fields' lifetimes and teardown
 * order matter. The command path is static and uses none of those fields: it boots its own
 * dependencies, runs the harness on a queue and returns the event loop's exit status.
 */
#include "Bootstrap/MaintenanceAssembly.h"

#include "Bootstrap/AppBootSequence.h"
#include "Bootstrap/AppDependencies.h"
#include "Bootstrap/LegacyBoot.h"
#include "Diagnostics/AppVersion.h"
#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"
#include "Platform/FileManagerReveal.h"
#include "Platform/SystemWakeSource.h"
#include "Settings/AppSettings.h"
#include "Storage/UserDefaults.h"
#include "UI/About/AboutWindow.h"
#include "UI/MainWindow/BenchmarkDialogs.h"
#include "UI/MainWindow/MainMenu.h"
#include "UI/MainWindow/MainMenuGuardModel.h"
#include "UI/MainWindow/MainMenuHost.h"
#include "Updates/AppcastUpdateChecker.h"

#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <cstring>

namespace wf {

namespace {

// The desktop's dialogs as the benchmark's questions.
class DialogPrompter final : public BenchmarkPrompter {
public:
    std::optional<QString> promptOpenInput(const QString& title, const QString& message) override {
        return dialogs_.promptOpenInput(title, message);
    }
    std::optional<QString> promptSaveOutput(const QString& title, const QString& message,
                                            const QString& defaultFileName) override {
        return dialogs_.promptSaveOutput(title, message, defaultFileName);
    }
    void announce(const QString& title, const QString& text) override { dialogs_.announce(title, text); }
    bool showCompletion(const QString& title, const QString& text, const QString& revealButton) override {
        return dialogs_.showCompletion(title, text, revealButton);
    }
    void showFailure(const QString& title, const QString& text) override {
        dialogs_.showFailure(title, text);
    }

private:
    BenchmarkDialogs dialogs_;
};

} // namespace

MaintenanceAssembly::MaintenanceAssembly(Input input)
    : in_(std::move(input)) {}

// The guard holds a reference to the menu host, so it goes first. The explicit resets keep that
// order even if the fields are declared in another one.
MaintenanceAssembly::~MaintenanceAssembly() {
    guard_.reset();
    menuHost_.reset();
}

// Without a smoother, benchmark_ stays null and the menu later gets no benchmark action, though
// the dialogs and the file manager access exist all the same.
void MaintenanceAssembly::buildBenchmark() {
    reveal_ = std::make_unique<FreedesktopFileManagerReveal>();
    dialogs_ = std::make_unique<DialogPrompter>();
    if (!in_.smoother) {
        return;
    }
    // The controller keeps using *dialogs_ and reveal_ without owning them. Both fields are
    // declared before benchmark_, so they are destroyed after it.
    benchmark_ = std::make_unique<BenchmarkMenuController>(
        in_.settings, BenchmarkMenuController::smootherEntry(in_.smoother), *dialogs_, reveal_.get(),
        BenchmarkMenuController::defaultHarness());
}

// The feed URL is read on the first call only; a later change in the defaults does not reach the
// existing controller. updates_ is not replaced afterwards, so the returned reference holds as
// long as this object does.
AppUpdateController& MaintenanceAssembly::updates() {
    if (!updates_) {
        AppcastUpdateChecker::Config config;
        config.defaults = &in_.defaults;
        config.feedURL = AppcastUpdateChecker::configuredFeedURL(in_.defaults);
        config.currentBuild = AppVersion::build();
        updates_ =
            std::make_unique<AppUpdateController>(std::make_unique<AppcastUpdateChecker>(std::move(config)));
    }
    return *updates_;
}

void MaintenanceAssembly::installMainMenu(const MenuInput& menu) {
    // Comes before the window test, so a run without a window still creates the update controller.
    AppUpdateController& updateController = updates();
    if (!menu.window) {
        AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::info,
                          QStringLiteral("main menu: no main window in this run"));
        return;
    }
    if (!about_) {
        about_ = std::make_unique<AboutWindowController>();
    }
    // The menu's closures may outlive the window; through the QPointer they then do nothing.
    QPointer<QMainWindow> window(menu.window);
    MainMenuActions actions;
    // A bare pointer is enough here: about_ is created once and reused, so a repeated install does
    // not replace the object under an older closure.
    actions.showAbout = [about = about_.get()] { about->showAboutWindow(); };
    actions.checkForUpdates = [&updateController] { updateController.checkForUpdates(); };
    // Read once at install time, so a source configured later does not change this value in the
    // installed menu.
    actions.canCheckForUpdates = updateController.hasUpdateSource();
    actions.hideApplication = [] {
        // Covers all visible top-level windows, not just the main one. The list also holds widgets
        // that are already hidden, hence the visibility test.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isWindow() && top->isVisible()) {
                top->hide();
            }
        }
    };
    actions.quit = menu.quit;
    actions.minimize = [window] {
        if (window) {
            window->showMinimized();
        }
    };
    actions.zoom = [window] {
        if (window) {
            window->isMaximized() ? window->showNormal() : window->showMaximized();
        }
    };
    actions.bringToFront = [window] {
        if (window) {
            // showNormal brings back a minimized or hidden window, and also ends a maximized
            // state. Raising and activating come after it, once the window is shown.
            window->showNormal();
            window->raise();
            window->activateWindow();
        }
    };
    actions.toggleSidebar = menu.toggleSidebar;
    actions.pages = menu.pages;
    if (benchmark_) {
        actions.runLayer3Benchmark = [controller = benchmark_.get()] { controller->runLayer3Benchmark(); };
    }
    // On a repeated install the old guard still refers to the old host, so it must go before the
    // host is replaced.
    guard_.reset();
    menuHost_ = std::make_unique<MainWindowMenuHost>(*menu.window);
    QMenuBar* bar = MainMenuBuilder::install(*menuHost_, QStringLiteral("Wortfunk"), actions);
    // The wake source is kept across installs. The guard's model gets it as a bare pointer, so
    // wake_ has to outlive guard_.
    if (!wake_) {
        wake_ = makeLogindWakeSource();
    }
    guard_ =
        std::make_unique<MainMenuGuard>(*menuHost_, bar, std::make_unique<MainMenuGuardModel>(wake_.get()));
    guard_->start();
    AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::info,
                      QStringLiteral("main menu: installed on the main window's menu bar, guarded"));
    guard_->runSelfTestIfRequested();
}

// Tells three cases apart: nullopt when the switch is absent, a pair of empty strings when fewer
// than two arguments follow it, otherwise the two paths. With "wortfunk --layer3-benchmark
// in.json" argc is 3 and i is 1, so i + 2 >= argc holds and the pair is empty; with an output path
// added argc is 4, and argv[2] and argv[3] are returned.
std::optional<std::pair<QString, QString>> MaintenanceAssembly::benchmarkArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], LegacyBoot::benchmarkSwitch) == 0) {
            if (i + 2 >= argc) {
                return std::pair<QString, QString>{};
            }
            return std::pair<QString, QString>{QString::fromLocal8Bit(argv[i + 1]),
                                               QString::fromLocal8Bit(argv[i + 2])};
        }
    }
    return std::nullopt;
}

// Exit status: 2 for missing or empty paths, 1 when the harness returns an error, 0 when it
// returns an outcome, even one that lists failed clips.
int MaintenanceAssembly::runBenchmarkCommand(int argc, char** argv) {
    const auto paths = benchmarkArguments(argc, argv);
    if (!paths || paths->first.isEmpty() || paths->second.isEmpty()) {
        std::fputs("Aufruf: wortfunk --layer3-benchmark EINGABE.json ERGEBNIS.json\n", stderr);
        return 2;
    }
    // The command needs no screen; the windows the root builds stay hidden.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        // Qt chooses its platform plugin while QApplication is constructed, so the variable must
        // be set before that. A platform set by the caller is left as it is.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wortfunk"));

    AppBootOptions options;
    options.showWindows = false;
    AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
    std::shared_ptr<AppDependencies> deps = AppDependencies::boot(nullptr, std::move(options));

    const Layer3Settings layer3 = deps->appSettings().layer3();
    const QString tag = BenchmarkMenuController::modelTag(layer3.smoothingBackendChoice);
    // The closure works on values taken beforehand, the Layer-3 settings, paths and tag, so it
    // does not read the settings object while it runs.
    SerialQueue::runOnce("de.talvik.wortfunk.benchmark", [harness = BenchmarkMenuController::defaultHarness(),
                                                          smooth = BenchmarkMenuController::smootherEntry(
                                                              deps->llmSmoother())(layer3),
                                                          input = paths->first, output = paths->second,
                                                          choice = layer3.smoothingBackendChoice, tag] {
        auto outcome = harness.run(input, output, smooth, choice, tag);
        // QCoreApplication::exit ends a running event loop and has no effect before exec() starts,
        // so output and exit are posted to the main thread instead of being done on the queue.
        MainThread::post([outcome = std::move(outcome)] {
            if (!outcome) {
                std::fprintf(stderr, "Benchmark fehlgeschlagen: %s\n", outcome.error().toUtf8().constData());
                QCoreApplication::exit(1);
                return;
            }
            // Prints only the part of the completion text before its first line break, so stdout
            // gets a single line: "A\nB" would print "A".
            std::fprintf(stdout, "%s\n",
                         BenchmarkMenuController::completionText(static_cast<int>(outcome->clips.size()),
                                                                 static_cast<int>(outcome->failed.size()),
                                                                 QString())
                             .section(QLatin1Char('\n'), 0, 0)
                             .toUtf8()
                             .constData());
            QCoreApplication::exit(0);
        });
    });
    const int status = QApplication::exec();
    // Gives up this function's share of the dependencies while the QApplication still exists.
    deps.reset();
    return status;
}

} // namespace wf
