/*
 * The constructor links the parts in a fixed chain: the seed fills the defaults, the settings are
 * loaded from them, the model takes handles to the settings, and the host takes the model and the
 * window. A test then sets an engine on the model and follows which sheet the host shows.
 */
#pragma once

// A main window with its sheet host and the first-launch sheets registered
// as the application registers them, on a fresh profile.
#include "Bootstrap/FirstLaunchSheets.h"
#include "Bootstrap/PageSettingHandles.h"
#include "Dictation/ResultFallbackBus.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/MainWindow/MainSheetHost.h"
#include "UI/MainWindow/MainViewModel.h"
#include "UI/Models/FakeDownloadCoordinator.h"
#include "support/TempDir.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace wf::test {

struct HostFixture {
    explicit HostFixture(const std::function<void(UserDefaults&)>& seed = {}, bool showWindow = true) {
        if (seed) {
            seed(defaults);
        }
        settings = AppSettings::loadOrSeed(defaults);
        MainViewModel::Inputs inputs = mainViewHandles(*settings);
        inputs.resultFallbacks = &bus;
        model = std::make_unique<MainViewModel>(std::move(inputs));
        // Comes before the host, which so meets a visible window; with false, the test shows the
        // window itself.
        if (showWindow) {
            window.show();
        }
        host = new MainSheetHost(*model, &window);
        installFirstLaunchSheets(*host, window,
                                 {.settings = settings.get(),
                                  .coordinatorFactory = factory.function(),
                                  .engineSwapper = [this](LocalSTTEngine) { ++swaps; }});
    }

    // Stands first because `defaults` takes its file path from it.
    ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> settings;
    FakeCoordinatorFactory factory;
    int swaps = 0;
    ResultFallbackBus bus;
    QWidget window;
    std::unique_ptr<MainViewModel> model;
    MainSheetHost* host = nullptr;
};

} // namespace wf::test
