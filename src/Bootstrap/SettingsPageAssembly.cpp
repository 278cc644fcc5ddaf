#include "Bootstrap/SettingsPageAssembly.h"

#include "Bootstrap/PageSettingHandles.h"
#include "Bootstrap/Relaunch.h"
#include "Foundation/Paths.h"
#include "Platform/FileManagerReveal.h"
#include "Supervision/STTHealthMonitor.h"
#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/MainViewModel.h"
#include "UI/Settings/AutostartEntry.h"
#include "UI/Settings/SettingsPageModel.h"
#include "UI/Settings/SettingsPageView.h"

#include <QPointer>

namespace wf {

std::unique_ptr<SettingsPageModel>
SettingsPageAssembly::buildModel(const Inputs& in, SettingsScrollTarget* scrollTarget,
                                 std::function<void(bool)> onRecorderActiveChange) {
    SettingsPageModel::Sections sections;
    if (in.settings == nullptr) {
        return std::make_unique<SettingsPageModel>(std::move(sections), scrollTarget);
    }
    AppSettings& settings = *in.settings;
    // A speech model installed from the speech sections makes the health
    // monitor look again.
    std::function<void()> speechAssetInstalled;
    if (in.sttHealth != nullptr) {
        speechAssetInstalled = [health = QPointer<STTHealthMonitor>(in.sttHealth)] {
            if (health) {
                health->appleAssetChanged();
            }
        };
    }
    sections.hotkey = std::make_unique<HotkeySectionModel>(
        hotkeySectionInputs(settings, in.hotkeyLiveState, std::move(onRecorderActiveChange)));
    sections.appearance = std::make_unique<AppearanceSectionModel>(appearanceSectionInputs(settings));
    sections.microphone = std::make_unique<MicrophoneSectionModel>(microphoneSectionInputs(settings));
    if (in.modelInventory != nullptr && !in.modelsDir.isEmpty()) {
        sections.vadModel = std::make_unique<VadModelSectionModel>(
            vadModelSectionInputs(settings, *in.modelInventory, in.modelsDir));
    }
    sections.application = std::make_unique<ApplicationSectionModel>(applicationSectionInputs(
        settings, in.updates,
        AutostartEntry(in.autostartFolder.isEmpty() ? AutostartEntry::defaultFolder() : in.autostartFolder,
                       in.executable),
        in.relaunch));
    if (in.modelInventory != nullptr) {
        sections.speechEngine = std::make_unique<SpeechEngineSectionModel>(speechEngineSectionInputs(
            settings, in.keychain, *in.modelInventory, in.engineSwapper, in.sttHealth, in.sttModelDownload,
            in.reveal, {}, speechAssetInstalled));
    }
    // The remote fields keep their key in the keyring: no keyring, no section.
    if (in.keychain) {
        Layer3SectionModel::Inputs inputs = layer3SectionInputs(settings, in.keychain);
        inputs.qwen = in.qwenDownload;
        inputs.gemma4 = in.gemma4Download;
        inputs.health = in.smoothingHealth;
        inputs.memoryProbe = in.llamaServerMemoryProbe;
        inputs.modelsFolder = in.modelsDir;
        inputs.reveal = in.reveal;
        sections.layer3 = std::make_unique<Layer3SectionModel>(std::move(inputs));
    }
    sections.egressApi = std::make_unique<EgressAPISectionModel>(
        egressAPISectionInputs(settings, in.egressTokens, in.egressEvents, in.egressServer));
    sections.liveStreaming = std::make_unique<LiveStreamingSectionModel>(
        liveStreamingSectionInputs(settings, {}, speechAssetInstalled));
    sections.debugLog = std::make_unique<DebugLogSectionModel>(
        debugLogSectionInputs(settings, in.logFolder, in.diagnosticsExport, in.reveal));
    sections.privacy = std::make_unique<PrivacySectionModel>(privacySectionInputs(settings));
    return std::make_unique<SettingsPageModel>(std::move(sections), scrollTarget);
}

void SettingsPageAssembly::registerPage(MainView& view, Inputs inputs) {
    inputs.autostartFolder = AutostartEntry::defaultFolder();
    inputs.executable = Relaunch::ownExecutable();
    inputs.logFolder = Paths::logsDir();
    inputs.modelsDir = Paths::modelsDir();
    inputs.reveal = std::make_shared<FreedesktopFileManagerReveal>();
    const QPointer<SettingsUpdatePort> updates(inputs.updates);
    auto page = [in = std::move(inputs), updates](MainViewModel& model, QWidget* parent) {
        Inputs now = in;
        now.updates = updates.data();
        // The hook as the view model holds it when the recorder calls it.
        auto recorderActive = [model = QPointer<MainViewModel>(&model)](bool active) {
            if (model && model->onRecorderActiveChange()) {
                model->onRecorderActiveChange()(active);
            }
        };
        std::unique_ptr<SettingsPageModel> pageModel =
            buildModel(now, &model.settingsScrollTarget(), std::move(recorderActive));
        auto* pageView = new SettingsPageView(*pageModel, parent);
        // The page owns its model; the sections' views go before it.
        pageModel.release()->setParent(pageView);
        return pageView;
    };
    view.setPageFactory(AppSection::settings, std::move(page));
}

} // namespace wf
