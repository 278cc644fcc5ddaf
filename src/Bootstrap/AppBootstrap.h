#pragma once

#include "Transcription/STTBackendConfig.h"
#include "Transcription/TranscriptionEngine.h"

#include <QString>
#include <functional>
#include <future>

namespace wf {

class FileLoggingSettings;
class MicrophoneAccess;
class ModelInventoryStore;

// Start-up operations called at fixed points of start-up. Each does one job
// and never fails towards its caller: a problem is logged and a fallback
// takes over, so the application always comes up.
namespace AppBootstrap {

// Builds the engine for a local engine kind and language (the model
// inventory is the builder's business); fails when the model cannot be loaded.
using LocalEngineBuilder = std::function<TranscriptionExpected<TranscriptionEnginePtr>(
    LocalSTTEngine engine, const QString& language)>;
// Makes the on-device speech-analyser engine with a display name and a locale.
using AppleSpeechEngineFactory =
    std::function<TranscriptionEnginePtr(const QString& displayName, const QString& locale)>;

// Which local speech models are installed and verified, as the model
// inventory says at the moment of the call.
struct InstalledSpeechModels {
    bool whisperLargeV3Verified = false;
    bool parakeetTdtV3Verified = false;
};

// Number of samples of the warm-up input: one second of silence at 16 kHz.
inline constexpr std::size_t warmUpSampleCount = 16'000;

// Asks for microphone access and logs the answer ("mic permission granted" /
// "denied") when it arrives. Returns at once.
void requestMicPermissionProactively(MicrophoneAccess& access);

// Switches the log file on or off and sets its retention from the settings,
// and keeps it following every later change. Blocks until the log file's
// queue has applied the values. Main thread.
void configureFileLogging(FileLoggingSettings& settings);

// The configured local engine, or a MissingModelEngine for it when building
// fails. Never absent.
TranscriptionEnginePtr loadLocalEngine(const STTBackendConfig& config, const QString& language,
                                       const LocalEngineBuilder& build);
// The same with the engine factory's builder over the model inventory.
TranscriptionEnginePtr loadLocalEngine(const STTBackendConfig& config, const QString& language,
                                       ModelInventoryStore& modelInventoryStore);
// The builder over the model inventory, for a build on another thread. The
// store must outlive every call.
LocalEngineBuilder inventoryEngineBuilder(ModelInventoryStore& modelInventoryStore);

// The engine to warm up: a fresh speech-analyser engine ("Apple
// SpeechAnalyzer", "de-DE") in mode appleSpeech, the local engine otherwise
// (in remote mode it is the fallback).
TranscriptionEnginePtr warmUpEngine(const STTBackendConfig& backend, TranscriptionEnginePtr localEngine,
                                    const AppleSpeechEngineFactory& makeAppleSpeechEngine);
// The same with the platform's speech-analyser engine.
TranscriptionEnginePtr warmUpEngine(const STTBackendConfig& backend, TranscriptionEnginePtr localEngine);

// Transcribes one second of silence with an empty prompt on the warm-up
// queue ("wf.warmup") and logs how it went. Returns at once; the future
// (which may be dropped) is ready when the warm-up has finished.
std::future<void> warmUpEngineInBackground(TranscriptionEnginePtr engine);

// installHistoryCrypto: Bootstrap/HistoryCryptoInstaller.h.

// On a first launch (neither local model verified) with Parakeet as the local
// engine, logs the decision and queues `onTrigger(parakeetTdtV3)` on the main
// thread. The engine mode is not looked at.
void maybeTriggerFirstLaunchParakeetDownload(const InstalledSpeechModels& inventory,
                                             const STTBackendConfig& backend,
                                             std::function<void(LocalSTTEngine)> onTrigger);
// The same reading the inventory store's current inventory. Main thread.
void maybeTriggerFirstLaunchParakeetDownload(const ModelInventoryStore& modelInventoryStore,
                                             const STTBackendConfig& backend,
                                             std::function<void(LocalSTTEngine)> onTrigger);

} // namespace AppBootstrap
} // namespace wf
