#pragma once

#include "UI/Settings/SettingsPorts.h"

#include <functional>

namespace wf {

class MainView;

// The settings page of the main window, built from the view model's
// services each time the page is selected.
struct SettingsPageAssembly {
    // Registers the page factory of the settings section with `view`.
    // `relaunch`: "Wortfunk neu starten"; `updates`: the update controller
    // (none: the update card stays inactive); `diagnosticsExport`: the
    // bundle (none: the export button does nothing).
    static void registerPage(MainView& view, std::function<void()> relaunch,
                             SettingsUpdatePort* updates = nullptr,
                             DiagnosticsExportPort diagnosticsExport = {});
};

} // namespace wf
