/*
 * Builds the settings page: it turns a bundle of optional objects into section models, puts them
 * into a page model and registers a factory that makes model and view together. Sections whose
 * needs are not met stay null. The factory keeps the inputs and builds a new model and view from
 * them on each call. Most services are held as raw pointers, so they have to stay alive as long as
 * the factory and its pages use them.
 */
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
    // The sections work on the settings, so without them the page model gets an empty set and the
    // recorder callback is dropped.
    if (in.settings == nullptr) {
        return std::make_unique<SettingsPageModel>(std::move(sections), scrollTarget);
    }
    AppSettings& settings = *in.settings;
    // A speech model installed from the speech sections makes the health
    // monitor look again.
    std::function<void()> speechAssetInstalled;
    if (in.sttHealth != nullptr) {
        // Sections keep this callback and may call it when the monitor is already gone; the
        // QPointer then reads null and nothing happens. Without a monitor the function stays
        // empty.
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
    // Needs the inventory and a folder. With an inventory but an empty folder this section is
    // missing, while the speech section below is still built.
    if (in.modelInventory != nullptr && !in.places.modelsDir.isEmpty()) {
        sections.vadModel = std::make_unique<VadModelSectionModel>(
            vadModelSectionInputs(settings, *in.modelInventory, in.places.modelsDir));
    }
    sections.application = std::make_unique<ApplicationSectionModel>(applicationSectionInputs(
        settings, in.updates,
        AutostartEntry(in.places.autostartFolder.isEmpty() ? AutostartEntry::defaultFolder()
                                                           : in.places.autostartFolder,
                       in.places.executable),
        in.relaunch));
    if (in.modelInventory != nullptr) {
        // The installed callback is copied here rather than moved, because the live streaming
        // section takes it as well.
        sections.speechEngine = std::make_unique<SpeechEngineSectionModel>(speechEngineSectionInputs(
            settings, in.keychain, *in.modelInventory, in.downloads.engineSwapper, in.sttHealth,
            in.downloads.speechModel, in.places.reveal, {}, speechAssetInstalled));
    }
    // The remote fields keep their key in the keyring: no keyring, no section.
    if (in.keychain) {
        // The helper starts from settings and keyring; the remaining fields are added by hand and
        // have to be set before the inputs are moved into the model.
        Layer3SectionModel::Inputs inputs = layer3SectionInputs(settings, in.keychain);
        inputs.qwen = in.downloads.qwen;
        inputs.gemma4 = in.downloads.gemma4;
        inputs.health = in.smoothingHealth;
        inputs.memoryProbe = in.llamaServerMemoryProbe;
        inputs.modelsFolder = in.places.modelsDir;
        inputs.reveal = in.places.reveal;
        sections.layer3 = std::make_unique<Layer3SectionModel>(std::move(inputs));
    }
    sections.egressApi = std::make_unique<EgressAPISectionModel>(
        egressAPISectionInputs(settings, in.egress.tokens, in.egress.events, in.egress.server));
    sections.liveStreaming = std::make_unique<LiveStreamingSectionModel>(
        liveStreamingSectionInputs(settings, {}, speechAssetInstalled));
    sections.debugLog = std::make_unique<DebugLogSectionModel>(
        debugLogSectionInputs(settings, in.places.logFolder, in.diagnosticsExport, in.places.reveal));
    sections.privacy = std::make_unique<PrivacySectionModel>(privacySectionInputs(settings));
    return std::make_unique<SettingsPageModel>(std::move(sections), scrollTarget);
}

void SettingsPageAssembly::registerPage(MainView& view, Inputs inputs) {
    // These five places are set whatever the caller passed. Other ones, say a temporary folder,
    // take effect through buildModel() alone.
    inputs.places.autostartFolder = AutostartEntry::defaultFolder();
    inputs.places.executable = Relaunch::ownExecutable();
    inputs.places.logFolder = Paths::logsDir();
    inputs.places.modelsDir = Paths::modelsDir();
    inputs.places.reveal = std::make_shared<FreedesktopFileManagerReveal>();
    // The inputs hold this port as a bare pointer, yet the factory can run long after
    // registration. The QPointer is read at each build, so a port deleted in the meantime arrives
    // as null, the same as having no update controller.
    const QPointer<SettingsUpdatePort> updates(inputs.updates);
    auto page = [in = std::move(inputs), updates](MainViewModel& model, QWidget* parent) {
        // The captured inputs are const inside the lambda and are needed again for the next page,
        // so each build changes a copy of its own.
        Inputs now = in;
        now.updates = updates.data();
        // The hook as the view model holds it when the recorder calls it.
        auto recorderActive = [model = QPointer<MainViewModel>(&model)](bool active) {
            // Both are checked at call time: the view model may be gone, or it may have no hook
            // set.
            if (model && model->onRecorderActiveChange()) {
                model->onRecorderActiveChange()(active);
            }
        };
        std::unique_ptr<SettingsPageModel> pageModel =
            buildModel(now, &model.settingsScrollTarget(), std::move(recorderActive));
        // The view takes the model by reference, so the model has to exist first. The unique_ptr
        // lets go after the view is built, so an exception from the view's constructor still frees
        // the model; afterwards the view deletes it as its child.
        auto* pageView = new SettingsPageView(*pageModel, parent);
        // The page owns its model; the sections' views go before it.
        pageModel.release()->setParent(pageView);
        return pageView;
    };
    view.setPageFactory(AppSection::settings, std::move(page));
}

} // namespace wf
