#pragma once

#include "Benchmark/BenchmarkMenuController.h"
#include "UI/MainWindow/MainMenu.h"
#include "Updates/AppUpdateController.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QMainWindow;
class QMenuBar;

namespace wf {

class AboutWindowController;
class AppSettings;
class BenchmarkPrompter;
class FileManagerRevealing;
class LLMSmoother;
class MainMenuGuard;
class MainWindowMenuHost;
class SystemWakeSource;
class UserDefaults;

// The maintenance tools of the composition root: the Layer-3 benchmark (boot
// phase "buildBenchmark"), and after launch the update controller, the about
// window and the main menu with its guard. Main thread.
class MaintenanceAssembly {
public:
    struct Input {
        AppSettings& settings;
        UserDefaults& defaults;
        std::shared_ptr<LLMSmoother> smoother;
    };
    // What the window menu's items act on.
    struct MenuInput {
        QMainWindow* window = nullptr;
        std::function<void()> quit;
        // The "Ansicht" menu: the sidebar shown or hidden, the pages.
        std::function<void()> toggleSidebar;
        std::vector<MainMenuPage> pages;
    };

    explicit MaintenanceAssembly(Input input);
    ~MaintenanceAssembly();

    void buildBenchmark();
    // The update controller first, then the menu on the window's menu bar and
    // its guard (with its self test when asked).
    void installMainMenu(const MenuInput& menu);

    // The one update controller, created (and its updater started) on first use.
    AppUpdateController& updates();

    // `wortfunk --layer3-benchmark IN.json OUT.json`: runs the harness with
    // the current settings and exits (0 on success). Owns the process's
    // application object.
    static int runBenchmarkCommand(int argc, char** argv);
    // The two paths after the option, when `argv` asks for the benchmark.
    static std::optional<std::pair<QString, QString>> benchmarkArguments(int argc, char** argv);

private:
    Input in_;
    std::unique_ptr<FileManagerRevealing> reveal_;
    std::unique_ptr<BenchmarkPrompter> dialogs_;
    std::unique_ptr<BenchmarkMenuController> benchmark_;
    std::unique_ptr<AppUpdateController> updates_;
    std::unique_ptr<AboutWindowController> about_;
    std::shared_ptr<SystemWakeSource> wake_;
    std::unique_ptr<MainWindowMenuHost> menuHost_;
    std::unique_ptr<MainMenuGuard> guard_;
};

} // namespace wf
