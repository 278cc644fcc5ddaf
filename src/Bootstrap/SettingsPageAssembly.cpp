#include "Bootstrap/SettingsPageAssembly.h"

#include "Bootstrap/Relaunch.h"
#include "Foundation/Paths.h"
#include "Platform/FileManagerReveal.h"
#include "Supervision/STTHealthMonitor.h"
#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/MainViewModel.h"
#include "UI/Settings/AutostartEntry.h"
#include "UI/Settings/SettingsPageView.h"
#include "UI/Settings/SpeechEngineSectionAppleAsset.h"

#include <QPointer>

namespace wf {

void SettingsPageAssembly::registerPage(MainView& view, std::function<void()> relaunch,
                                        SettingsUpdatePort* updates,
                                        DiagnosticsExportPort diagnosticsExport) {
    auto reveal = std::make_shared<FreedesktopFileManagerReveal>();
    auto page = [relaunch = std::move(relaunch), diagnosticsExport = std::move(diagnosticsExport), reveal,
                 updates = QPointer<SettingsUpdatePort>(updates)](MainViewModel& model, QWidget* parent) {
        const MainViewServices& services = model.services();
        if (services.sttHealthMonitor != nullptr) {
            // A speech model installed from the speech-engine section makes
            // the health monitor look again.
            QObject::connect(SpeechEngineSectionAppleAsset::notifier(),
                             &SpeechEngineSectionAppleAsset::assetDidChange, services.sttHealthMonitor,
                             &STTHealthMonitor::appleAssetChanged, Qt::UniqueConnection);
        }
        SettingsPageContext context;
        context.appSettings = services.appSettings;
        context.hotkeyLiveState = services.hotkeyLiveState;
        context.keychain = services.keychain;
        context.scrollTarget = &model.settingsScrollTarget();
        context.modelInventoryStore = services.modelInventoryStore;
        context.engineSwapper = services.engineSwapper;
        context.llmModelDownload = services.llmModelDownload;
        context.gemma4ModelDownload = services.gemma4ModelDownload;
        context.sttModelDownload = services.sttModelDownload;
        context.smoothingHealth = services.smoothingHealthMonitor;
        context.sttHealth = services.sttHealthMonitor;
        context.llamaServerMemoryProbe = services.llamaServerMemoryProbe;
        context.egressTokenStore = services.egressTokenStore;
        context.egressEventHub = services.egressEventHub;
        context.egressAPIServer = services.egressAPIServer;
        // The hook as the view model holds it when the recorder calls it.
        context.onRecorderActiveChange = [model = QPointer<MainViewModel>(&model)](bool active) {
            if (model && model->onRecorderActiveChange()) {
                model->onRecorderActiveChange()(active);
            }
        };
        context.updates = updates.data();
        context.autostartFolder = AutostartEntry::defaultFolder();
        context.executable = Relaunch::ownExecutable();
        context.relaunch = relaunch;
        context.logFolder = Paths::logsDir();
        context.modelsDir = Paths::modelsDir();
        context.diagnosticsExport = diagnosticsExport;
        context.reveal = reveal;
        return new SettingsPageView(std::move(context), parent);
    };
    view.setPageFactory(AppSection::settings, std::move(page));
}

} // namespace wf
