#pragma once

#include "UI/Dashboard/EngineStatusCardModel.h"
#include "UI/Dashboard/StartPageModel.h"
#include "UI/Dashboard/TechnikPageModel.h"
#include "UI/Lexicon/LexiconBackendRules.h"
#include "UI/MainWindow/MainViewModel.h"
#include "UI/Menu/QuickSettingsAvailability.h"
#include "UI/Menu/QuickSettingsModel.h"
#include "UI/Onboarding/OnboardingLayer3Choice.h"
#include "UI/Settings/ApplicationSectionModel.h"
#include "UI/Settings/EgressAPISectionModel.h"
#include "UI/Settings/GeneralSectionModels.h"
#include "UI/Settings/HotkeySectionModel.h"
#include "UI/Settings/Layer3SectionModel.h"
#include "UI/Settings/LiveStreamingSectionModel.h"
#include "UI/Settings/MicrophoneSectionModel.h"
#include "UI/Settings/SpeechEngineSectionModel.h"
#include "UI/Settings/VadModelSectionModel.h"

#include <QString>
#include <functional>
#include <memory>

namespace wf {

class AppSettings;

// The setting handles the pages' view models work with, made from the
// settings object by the assemblies that build those models: the keys live
// here, so a view model (and every widget that sees its header) knows its
// values only as handles over the narrow settings port.

// The dashboard's engine card: the handles, with the rest as given.
EngineStatusCardModel::Inputs engineStatusCardInputs(AppSettings& settings, STTHealthChannel* sttHealth,
                                                     SmoothingHealthChannel* smoothingHealth,
                                                     LlamaServerMemoryProbe* probe,
                                                     std::shared_ptr<Scheduler> scheduler = {},
                                                     EngineStatusCardModel::Environment environment = {});
// The start page: its handles and the engine card's.
StartPageModel::Inputs startPageHandles(AppSettings& settings);
// The technology page.
TechnikPageModel::Inputs technikPageHandles(AppSettings& settings);
// The main view: the two handles; the stores stay unset.
MainViewModelInputs mainViewHandles(AppSettings& settings);
// The first-launch Layer-3 choice.
OnboardingLayer3Choice::Handles onboardingLayer3ChoiceHandles(AppSettings& settings);
// What decides the prompt style the lexicon pages show.
LexiconPromptStyleSettings lexiconPromptStyleHandles(AppSettings& settings);
// The tray's quick settings.
QuickSettingsModel::Settings quickSettingsHandles(AppSettings& settings);
// The two stored remote endpoints ("stt-backend.json", "smoothing-remote.json").
QuickSettingsAvailability::RemoteEndpoints quickSettingsEndpointHandles(AppSettings& settings);

// The settings page's sections: the handles of their keys, with the rest as
// given.
HotkeySectionModel::Inputs hotkeySectionInputs(AppSettings& settings, HotkeyLiveState* liveState,
                                               std::function<void(bool)> onRecorderActiveChange);
AppearanceSectionModel::Inputs appearanceSectionInputs(AppSettings& settings);
MicrophoneSectionModel::Inputs microphoneSectionInputs(AppSettings& settings,
                                                       MicrophoneSectionServices services = {});
VadModelSectionModel::Inputs
vadModelSectionInputs(AppSettings& settings, ModelInventoryStore& inventory, QString modelsDir,
                      VadModelDownloadController::CoordinatorFactory coordinatorFactory = {});
ApplicationSectionModel::Inputs applicationSectionInputs(AppSettings& settings, SettingsUpdatePort* updates,
                                                         AutostartEntry autostart,
                                                         std::function<void()> relaunch);
// The speech engine's handle and the controller over it; without
// `appleEngine` this system's own speech analyser for "de-DE".
SpeechEngineSectionModel::Inputs speechEngineSectionInputs(
    AppSettings& settings, std::shared_ptr<KeychainStore> keychain, ModelInventoryStore& inventory,
    STTBackendController::EngineSwapper engineSwapper, STTHealthMonitor* health,
    STTModelDownloadController* downloads, std::shared_ptr<FileManagerRevealing> reveal,
    std::shared_ptr<StreamingCapableEngine> appleEngine = {}, std::function<void()> appleAssetInstalled = {});
// The Layer-3 section's handles and the remote controller over them and
// `keychain`; the rest stays unset.
Layer3SectionModel::Inputs layer3SectionInputs(AppSettings& settings,
                                               std::shared_ptr<KeychainStore> keychain);
EgressAPISectionModel::Inputs egressAPISectionInputs(AppSettings& settings,
                                                     std::shared_ptr<EgressTokenStore> tokenStore,
                                                     EgressEventHub* eventHub, EgressAPIServer* server);
// Without `engine` this system's own streaming engine for "de-DE".
LiveStreamingSectionModel::Inputs
liveStreamingSectionInputs(AppSettings& settings, std::shared_ptr<StreamingCapableEngine> engine = {},
                           std::function<void()> assetInstalled = {});
DebugLogSectionModel::Inputs debugLogSectionInputs(AppSettings& settings, QString logFolder,
                                                   DiagnosticsExportPort exportBundle,
                                                   std::shared_ptr<FileManagerRevealing> reveal);
PrivacySectionModel::Inputs privacySectionInputs(AppSettings& settings);

} // namespace wf
