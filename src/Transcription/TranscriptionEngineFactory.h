#pragma once

#include "Transcription/FallbackTranscriptionEngine.h"
#include "Transcription/STTBackendConfig.h"
#include "Transcription/TranscriptionEngine.h"

#include <QUrl>
#include <functional>

namespace wf {

class ModelInventoryStore;

// Builds the local engine of a kind: Parakeet, Whisper, or the missing-model
// placeholder when the inventory does not mark the model verified (or, for
// Whisper, the file is gone). Re-reads the inventory file first. Blocks while a
// Whisper model opens (seconds): call it off the GUI thread. Fails only when a
// present Whisper model cannot be opened.
TranscriptionExpected<TranscriptionEnginePtr> buildLocalEngine(LocalSTTEngine kind, const QString& language,
                                                               ModelInventoryStore& inventory);

// What the remote transcription engine is built from.
struct RemoteEngineRequest {
    QUrl endpoint;
    QString model; // exactly as configured
    QString language;
    std::function<std::optional<QString>()> apiKeyProvider; // asked once per request
    QString displayName;
    double timeoutSeconds = 5.0;
};

// Wraps the local engine according to the configured mode. Stateless; any thread.
//
// The remote and speech-analyser engines live in targets above this one; the
// composition root hands in how to build them (`RESTTranscriptionEngine::make`
// and an `AppleSpeechAnalyzerEngine` for the locale).
struct TranscriptionEngineFactory {
    using KeychainLoad =
        std::function<std::optional<QString>(const QString& service, const QString& account)>;
    using RemoteEngineMaker = std::function<TranscriptionEnginePtr(const RemoteEngineRequest&)>;
    using SpeechAnalyzerEngineMaker = std::function<TranscriptionEnginePtr(const QString& locale)>;

    static constexpr const char* kRemoteKeyService = "de.talvik.wortfunk.rest.stt";
    static constexpr const char* kRemoteKeyAccount = "api-key";

    // local: `localEngine` itself. remote: the remote engine with the local
    // engine as fallback (the local engine alone, and an error line, when the
    // endpoint or the model name is missing). appleSpeech: the speech-analyser
    // engine for "de-DE" with the local engine as fallback. A mode whose maker
    // is missing gets the local engine alone and an error line. Never fails.
    static TranscriptionEnginePtr build(const STTBackendConfig& config, TranscriptionEnginePtr localEngine,
                                        KeychainLoad keychain,
                                        FallbackTranscriptionEngine::OnFallback onFallback,
                                        const RemoteEngineMaker& makeRemote,
                                        const SpeechAnalyzerEngineMaker& makeAppleSpeech = {});
};

} // namespace wf
