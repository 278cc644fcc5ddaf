/*
 * Binds setting keys to the input structs of the view models. Each function takes the settings
 * object, makes one handle per key and passes the other arguments through, moving those it
 * received by value. Several keys recur, so renaming one means changing each place:
 * "stt-backend.json" stands in six functions and "smoothingBackendChoice" in four. Most structs
 * are filled by position, so the order of the braces must follow the order of the struct's
 * members; swapping two handles of the same type would still compile.
 */
#include "Bootstrap/PageSettingHandles.h"

#include "Models/ModelInventoryReads.h"
#include "Models/ModelInventoryStore.h"
#include "Settings/AppSettings.h"
#include "Supervision/LLMBackendController.h"
#include "Supervision/STTBackendController.h"
#include "Supervision/STTHealthMonitor.h"
#include "Transcription/AppleSpeechAnalyzerEngine.h"

#include <utility>

namespace wf {

// The health channels and the probe are passed on as bare pointers and may be null, as
// startPageHandles shows; their owner must keep them alive.
EngineStatusCardModel::Inputs engineStatusCardInputs(AppSettings& settings, STTHealthChannel* sttHealth,
                                                     SmoothingHealthChannel* smoothingHealth,
                                                     LlamaServerMemoryProbe* probe,
                                                     std::shared_ptr<Scheduler> scheduler,
                                                     EngineStatusCardModel::Environment environment) {
    return {{settings, u"stt-backend.json"},
            {settings, u"smoothingBackendChoice"},
            {settings, u"smoothing-remote.json"},
            {settings, u"prioritizeSmoothingMemory"},
            sttHealth,
            smoothingHealth,
            probe,
            std::move(scheduler),
            std::move(environment)};
}

// The engine card gets its handles but null for both health channels and the probe, and the
// default scheduler and environment. A caller with live sources has to set them itself.
StartPageModel::Inputs startPageHandles(AppSettings& settings) {
    return {.egressEnabled = {settings, u"egressApi.enabled"},
            .egressAccessMode = {settings, u"egressApi.accessMode"},
            .hotkeyConfig = {settings, u"hotkey-config.json"},
            .engine = engineStatusCardInputs(settings, nullptr, nullptr, nullptr)};
}

TechnikPageModel::Inputs technikPageHandles(AppSettings& settings) {
    return {{settings, u"stt-backend.json"}, {settings, u"smoothingBackendChoice"}};
}

// Only these two members are filled; everything else keeps the default of MainViewModelInputs.
MainViewModelInputs mainViewHandles(AppSettings& settings) {
    MainViewModelInputs inputs;
    inputs.hotkey.emplace(settings, u"hotkey-config.json");
    inputs.layer3OnboardingCompleted.emplace(settings, u"hasCompletedLayer3Onboarding");
    return inputs;
}

// Spells out the handle types that the other functions leave to the braces: the backend choice is
// an enum value, the completed mark a bool. mainViewHandles binds the same completed key.
OnboardingLayer3Choice::Handles onboardingLayer3ChoiceHandles(AppSettings& settings) {
    return {Setting<SmoothingBackendChoice>(settings, u"smoothingBackendChoice"),
            Setting<bool>(settings, u"hasCompletedLayer3Onboarding")};
}

LexiconPromptStyleSettings lexiconPromptStyleHandles(AppSettings& settings) {
    return {{settings, u"expertPromptStyleEnabled"},
            {settings, u"qwen3PromptStyleOverride"},
            {settings, u"gemma4PromptStyleOverride"},
            {settings, u"remotePromptStyleOverride"}};
}

// The last four handles use the same keys in the same order as lexiconPromptStyleHandles, so the
// tray and the lexicon pages work on the same stored prompt styles.
QuickSettingsModel::Settings quickSettingsHandles(AppSettings& settings) {
    return {{settings, u"stt-backend.json"},
            {settings, u"smoothingBackendChoice"},
            {settings, u"hotkeyMode"},
            {settings, u"toneStyle"},
            {settings, u"expertPromptStyleEnabled"},
            {settings, u"qwen3PromptStyleOverride"},
            {settings, u"gemma4PromptStyleOverride"},
            {settings, u"remotePromptStyleOverride"}};
}

// Both handles name a remote endpoint's stored configuration, speech first and smoothing second.
QuickSettingsAvailability::RemoteEndpoints quickSettingsEndpointHandles(AppSettings& settings) {
    return {{settings, u"stt-backend.json"}, {settings, u"smoothing-remote.json"}};
}

// liveState stays a bare pointer owned elsewhere; only the callback is moved into the result.
HotkeySectionModel::Inputs hotkeySectionInputs(AppSettings& settings, HotkeyLiveState* liveState,
                                               std::function<void(bool)> onRecorderActiveChange) {
    return {{settings, u"hotkey-config.json"},
            {settings, u"hotkeyMode"},
            liveState,
            std::move(onRecorderActiveChange)};
}

// The token store is shared with the result, while the event hub and the server are bare pointers
// that the caller keeps alive.
EgressAPISectionModel::Inputs egressAPISectionInputs(AppSettings& settings,
                                                     std::shared_ptr<EgressTokenStore> tokenStore,
                                                     EgressEventHub* eventHub, EgressAPIServer* server) {
    return {{settings, u"egressApi.enabled"},
            {settings, u"egressApi.port"},
            {settings, u"egressApi.accessMode"},
            {settings, u"egressApi.authMode"},
            std::move(tokenStore),
            eventHub,
            server};
}

MicrophoneSectionModel::Inputs microphoneSectionInputs(AppSettings& settings,
                                                       MicrophoneSectionServices services) {
    return {{settings, u"inputDeviceUID"}, std::move(services)};
}

// The remote controller is created here and belongs to the returned struct alone. It works on the
// same settings object as the section's handles.
Layer3SectionModel::Inputs layer3SectionInputs(AppSettings& settings,
                                               std::shared_ptr<KeychainStore> keychain) {
    return {.settings = Layer3SectionSettings(settings),
            .remote = std::make_unique<LLMBackendController>(settings, std::move(keychain))};
}

// Builds the backend controller along with the inputs. `downloads` goes both to the controller and
// to the section, so both see the same download state. Without a health monitor the controller
// gets a null runtime tracker. The fallback speech engine is created anew on each call, so this
// section and the live streaming section share an engine only if the caller passes the same one to
// both.
SpeechEngineSectionModel::Inputs speechEngineSectionInputs(
    AppSettings& settings, std::shared_ptr<KeychainStore> keychain, ModelInventoryStore& inventory,
    STTBackendController::EngineSwapper engineSwapper, STTHealthMonitor* health,
    STTModelDownloadController* downloads, std::shared_ptr<FileManagerRevealing> reveal,
    std::shared_ptr<StreamingCapableEngine> appleEngine, std::function<void()> appleAssetInstalled) {
    return {{settings, u"stt-backend.json"},
            std::make_unique<STTBackendController>(settings, std::move(keychain), inventory, downloads,
                                                   std::move(engineSwapper), std::move(reveal),
                                                   health != nullptr ? health->runtimeTracker() : nullptr),
            modelInventoryReads(inventory),
            downloads,
            health,
            appleEngine ? std::move(appleEngine)
                        : std::make_shared<AppleSpeechAnalyzerEngine>(QStringLiteral("de-DE")),
            std::move(appleAssetInstalled)};
}

VadModelSectionModel::Inputs
vadModelSectionInputs(AppSettings& settings, ModelInventoryStore& inventory, QString modelsDir,
                      VadModelDownloadController::CoordinatorFactory coordinatorFactory) {
    // Derived before modelsDir is moved into the result below; after the move the string could no
    // longer be relied on.
    QString folder = VadModelSectionModel::modelFolder(modelsDir);
    // An empty std::function tests false, so a factory given by the caller wins over the default
    // one.
    if (!coordinatorFactory) {
        coordinatorFactory = VadModelDownloadController::sileroFactory(folder, &inventory);
    }
    // The third member is the action that replaces the inventory's VAD entry with an empty one. It
    // captures the inventory by reference, so the inventory must outlive the returned struct and
    // its copies.
    return {{settings, u"vadEnabled"},
            modelInventoryReads(inventory),
            [&inventory] {
                inventory.updateVadEntry(
                    [](ModelInventoryEntry& entry) { entry = ModelInventoryEntry::empty(); });
            },
            std::move(modelsDir),
            std::move(coordinatorFactory)};
}

// `updates` is passed on unowned; the autostart entry and the relaunch callback are moved in.
ApplicationSectionModel::Inputs applicationSectionInputs(AppSettings& settings, SettingsUpdatePort* updates,
                                                         AutostartEntry autostart,
                                                         std::function<void()> relaunch) {
    return {{settings, u"stt-backend.json"}, updates, std::move(autostart), std::move(relaunch)};
}

// The conditional moves `engine` only when it is set; otherwise a new engine is created for this
// section.
LiveStreamingSectionModel::Inputs liveStreamingSectionInputs(AppSettings& settings,
                                                             std::shared_ptr<StreamingCapableEngine> engine,
                                                             std::function<void()> assetInstalled) {
    return {{settings, u"liveStreaming.pillEnabled"},
            {settings, u"liveStreaming.egressEnabled"},
            engine ? std::move(engine) : std::make_shared<AppleSpeechAnalyzerEngine>(QStringLiteral("de-DE")),
            std::move(assetInstalled)};
}

// The handles follow the struct's order: dock icon, waveform position, waveform style.
AppearanceSectionModel::Inputs appearanceSectionInputs(AppSettings& settings) {
    return {{settings, u"hideDockIcon"}, {settings, u"waveformPosition"}, {settings, u"waveformStyle"}};
}

DebugLogSectionModel::Inputs debugLogSectionInputs(AppSettings& settings, QString logFolder,
                                                   DiagnosticsExportPort exportBundle,
                                                   std::shared_ptr<FileManagerRevealing> reveal) {
    return {{settings, u"fileLoggingEnabled"},
            {settings, u"fileLogRetentionDays"},
            std::move(logFolder),
            std::move(exportBundle),
            std::move(reveal)};
}

PrivacySectionModel::Inputs privacySectionInputs(AppSettings& settings) {
    // The outer braces build the struct, the inner ones its single handle.
    return {{settings, u"strictInjectionMode"}};
}

} // namespace wf
