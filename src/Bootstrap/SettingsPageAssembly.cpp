#include "Bootstrap/SettingsPageAssembly.h"

#include "Bootstrap/Relaunch.h"
#include "Foundation/Paths.h"
#include "Platform/FileManagerReveal.h"
#include "Supervision/STTHealthMonitor.h"
#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/MainViewModel.h"
#include "UI/Settings/AutostartEntry.h"
#include "UI/Settings/SettingsPageView.h"

#include <QPointer>

namespace wf {

void SettingsPageAssembly::registerPage(MainView& view, Inputs inputs) {
    auto reveal = std::make_shared<FreedesktopFileManagerReveal>();
    const QPointer<SettingsUpdatePort> updates(inputs.updates);
    auto page = [in = std::move(inputs), reveal, updates](MainViewModel& model, QWidget* parent) {
        SettingsPageContext context;
        context.appSettings = in.settings;
        context.hotkeyLiveState = in.hotkeyLiveState;
        context.keychain = in.keychain;
        context.scrollTarget = &model.settingsScrollTarget();
        context.modelInventoryStore = in.modelInventory;
        context.engineSwapper = in.engineSwapper;
        context.llmModelDownload = in.qwenDownload;
        context.gemma4ModelDownload = in.gemma4Download;
        context.sttModelDownload = in.sttModelDownload;
        context.smoothingHealth = in.smoothingHealth;
        context.sttHealth = in.sttHealth;
        context.llamaServerMemoryProbe = in.llamaServerMemoryProbe;
        context.egressTokenStore = in.egressTokens;
        context.egressEventHub = in.egressEvents;
        context.egressAPIServer = in.egressServer;
        // The hook as the view model holds it when the recorder calls it.
        context.onRecorderActiveChange = [model = QPointer<MainViewModel>(&model)](bool active) {
            if (model && model->onRecorderActiveChange()) {
                model->onRecorderActiveChange()(active);
            }
        };
        context.updates = updates.data();
        context.autostartFolder = AutostartEntry::defaultFolder();
        context.executable = Relaunch::ownExecutable();
        context.relaunch = in.relaunch;
        context.logFolder = Paths::logsDir();
        context.modelsDir = Paths::modelsDir();
        // A speech model installed from the speech sections makes the health
        // monitor look again.
        context.speechAssetInstalled = [health = QPointer<STTHealthMonitor>(in.sttHealth)] {
            if (health) {
                health->appleAssetChanged();
            }
        };
        context.diagnosticsExport = in.diagnosticsExport;
        context.reveal = reveal;
        return new SettingsPageView(std::move(context), parent);
    };
    view.setPageFactory(AppSection::settings, std::move(page));
}

} // namespace wf
