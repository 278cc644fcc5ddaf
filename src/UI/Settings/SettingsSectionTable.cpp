// The settings page's sections: their order, headers, anchors and what
// builds each one. A row without a factory stays an empty section under its
// header until its view exists.
#include "UI/Settings/ApplicationSectionModel.h"
#include "UI/Settings/ApplicationSectionView.h"
#include "UI/Settings/EgressAPISectionView.h"
#include "UI/Settings/GeneralSectionModels.h"
#include "UI/Settings/GeneralSectionViews.h"
#include "UI/Settings/HotkeySectionModel.h"
#include "UI/Settings/HotkeySectionView.h"
#include "UI/Settings/Layer3Section.h"
#include "UI/Settings/LiveStreamingSection.h"
#include "UI/Settings/LiveStreamingSectionModel.h"
#include "UI/Settings/MicrophoneSection.h"
#include "UI/Settings/SettingsPageView.h"
#include "UI/Settings/SpeechEngineSection.h"
#include "UI/Settings/SpeechEngineSectionModel.h"
#include "UI/Settings/VadModelSection.h"
#include "UI/Settings/VadModelSectionModel.h"

namespace wf {

namespace {

// The view bound to a view model it owns.
template <typename View, typename Model> QWidget* boundView(Model* model, QWidget* parent) {
    auto* view = new View(*model, parent);
    model->setParent(view);
    return view;
}

} // namespace

std::vector<SettingsSectionRow> settingsSectionTable() {
    using Context = SettingsPageContext;
    return {
        {QStringLiteral("Hotkey"), QStringLiteral("hotkey"),
         [](const Context& c, QWidget* parent) -> QWidget* {
             if (c.appSettings == nullptr) {
                 return nullptr;
             }
             return boundView<HotkeySectionView>(
                 new HotkeySectionModel(HotkeySectionModel::Inputs::of(*c.appSettings, c.hotkeyLiveState,
                                                                       c.onRecorderActiveChange)),
                 parent);
         }},
        {QStringLiteral("Erscheinungsbild"),
         {},
         [](const Context& c, QWidget* parent) -> QWidget* {
             if (c.appSettings == nullptr) {
                 return nullptr;
             }
             return boundView<AppearanceSectionView>(
                 new AppearanceSectionModel(AppearanceSectionModel::Inputs::of(*c.appSettings)), parent);
         }},
        {QStringLiteral("Mikrofon"),
         {},
         [](const Context& c, QWidget* parent) -> QWidget* {
             if (c.appSettings == nullptr) {
                 return nullptr;
             }
             return boundView<MicrophoneSection>(
                 new MicrophoneSectionModel(MicrophoneSectionModel::Inputs::of(*c.appSettings)), parent);
         }},
        {QStringLiteral("Stille-Gate (VAD)"),
         {},
         [](const Context& c, QWidget* parent) -> QWidget* {
             if (c.appSettings == nullptr || c.modelInventoryStore == nullptr || c.modelsDir.isEmpty()) {
                 return nullptr;
             }
             return boundView<VadModelSection>(new VadModelSectionModel(VadModelSectionModel::Inputs::of(
                                                   *c.appSettings, *c.modelInventoryStore, c.modelsDir)),
                                               parent);
         }},
        {QStringLiteral("App"),
         {},
         [](const Context& c, QWidget* parent) -> QWidget* {
             if (c.appSettings == nullptr) {
                 return nullptr;
             }
             return boundView<ApplicationSectionView>(
                 new ApplicationSectionModel(ApplicationSectionModel::Inputs::of(
                     *c.appSettings, c.updates,
                     AutostartEntry(c.autostartFolder.isEmpty() ? AutostartEntry::defaultFolder()
                                                                : c.autostartFolder,
                                    c.executable),
                     c.relaunch)),
                 parent);
         }},
        {QStringLiteral("Speech-to-Text-Backend"), QStringLiteral("stt-backend"),
         [](const Context& c, QWidget* parent) -> QWidget* {
             if (c.appSettings == nullptr || c.modelInventoryStore == nullptr) {
                 return nullptr;
             }
             return boundView<SpeechEngineSection>(
                 new SpeechEngineSectionModel(SpeechEngineSectionModel::Inputs::of(
                     *c.appSettings, c.keychain, *c.modelInventoryStore, c.engineSwapper, c.sttHealth,
                     c.sttModelDownload, c.reveal, {}, c.speechAssetInstalled)),
                 parent);
         }},
        {QStringLiteral("LLM-Glättung (Layer 3)"), QStringLiteral("layer3-backend"),
         [](const Context& c, QWidget* parent) -> QWidget* {
             // The remote fields keep their key in the keyring: no keyring, no section.
             if (c.appSettings == nullptr || !c.keychain) {
                 return nullptr;
             }
             Layer3SectionModel::Inputs inputs = Layer3SectionModel::Inputs::of(*c.appSettings, c.keychain);
             inputs.qwen = c.llmModelDownload;
             inputs.gemma4 = c.gemma4ModelDownload;
             inputs.health = c.smoothingHealth;
             inputs.memoryProbe = c.llamaServerMemoryProbe;
             inputs.modelsFolder = c.modelsDir;
             inputs.reveal = c.reveal;
             return boundView<Layer3Section>(new Layer3SectionModel(std::move(inputs)), parent);
         }},
        {QStringLiteral("Externe API"), QStringLiteral("egress-api"),
         [](const Context& c, QWidget* parent) -> QWidget* {
             if (c.appSettings == nullptr) {
                 return nullptr;
             }
             return boundView<EgressAPISectionView>(
                 new EgressAPISectionModel(EgressAPISectionModel::Inputs::of(
                     *c.appSettings, c.egressTokenStore, c.egressEventHub, c.egressAPIServer)),
                 parent);
         }},
        {QStringLiteral("Live-Vorschau (Streaming)"),
         {},
         [](const Context& c, QWidget* parent) -> QWidget* {
             if (c.appSettings == nullptr) {
                 return nullptr;
             }
             return boundView<LiveStreamingSection>(
                 new LiveStreamingSectionModel(
                     LiveStreamingSectionModel::Inputs::of(*c.appSettings, {}, c.speechAssetInstalled)),
                 parent);
         }},
        {QStringLiteral("Debug-Logs"),
         {},
         [](const Context& c, QWidget* parent) -> QWidget* {
             if (c.appSettings == nullptr) {
                 return nullptr;
             }
             return boundView<DebugLogSectionView>(
                 new DebugLogSectionModel(DebugLogSectionModel::Inputs::of(*c.appSettings, c.logFolder,
                                                                           c.diagnosticsExport, c.reveal)),
                 parent);
         }},
        {QStringLiteral("Datenschutz"),
         {},
         [](const Context& c, QWidget* parent) -> QWidget* {
             if (c.appSettings == nullptr) {
                 return nullptr;
             }
             return boundView<PrivacySectionView>(
                 new PrivacySectionModel(PrivacySectionModel::Inputs::of(*c.appSettings)), parent);
         }},
    };
}

} // namespace wf
