/*
 * Decides which engine does the transcribing, in two separate steps. buildLocalEngine turns a
 * model kind into a working local engine or a placeholder, and build then returns that local
 * engine alone or makes it the fallback behind a remote or speech-analyser engine. Both read their
 * settings once, so a changed setting takes effect only when the engine is built again.
 */
#include "Transcription/TranscriptionEngineFactory.h"
#include "Models/ModelFolders.h"

#include "Foundation/Paths.h"
#include "Models/ExpectedModelHashes.h"
#include "Models/ModelCacheLocator.h"
#include "Models/ModelInventoryStore.h"
#include "Transcription/MissingModelEngine.h"
#include "Transcription/ParakeetEngine.h"
#include "Transcription/WhisperCppEngine.h"

#include <QFileInfo>

namespace wf {

TranscriptionExpected<TranscriptionEnginePtr> buildLocalEngine(LocalSTTEngine kind, const QString& language,
                                                               ModelInventoryStore& inventory) {
    const ModelInventory current = inventory.load();
    // A missing model counts as success with a placeholder, which leaves the error result to mean
    // that Whisper could not open its file.
    if (!current.entry(kind).verified) {
        return std::make_shared<MissingModelEngine>(kind);
    }
    switch (kind) {
    case LocalSTTEngine::parakeetTdtV3:
        return std::make_shared<ParakeetEngine>(ModelFolders::modelDir(kind), displayName(kind),
                                                ExpectedModelHashes::parakeetBundleSHA256);
    case LocalSTTEngine::whisperLargeV3: {
        // The inventory is only a record, and the file may have gone since it was written. Looking
        // here gives the placeholder instead of a load error.
        const QString modelPath = ModelCacheLocator().whisperBinURL();
        if (!QFileInfo::exists(modelPath)) {
            return std::make_shared<MissingModelEngine>(kind);
        }
        auto engine = WhisperCppEngine::create(modelPath, language, displayName(kind));
        if (!engine) {
            return std::unexpected(engine.error());
        }
        return TranscriptionEnginePtr(*engine);
    }
    }
    return std::make_shared<MissingModelEngine>(kind);
}

// The checks come before anything is moved, so `localEngine` is still intact at every early
// return.
TranscriptionEnginePtr TranscriptionEngineFactory::build(const STTBackendConfig& config,
                                                         TranscriptionEnginePtr localEngine,
                                                         KeychainLoad keychain,
                                                         FallbackTranscriptionEngine::OnFallback onFallback,
                                                         const RemoteEngineMaker& makeRemote,
                                                         const SpeechAnalyzerEngineMaker& makeAppleSpeech) {
    switch (config.mode) {
    case STTEngineMode::local:
        return localEngine;
    case STTEngineMode::remote: {
        // Trimming serves only this test: a model of two spaces counts as missing, while " m " is
        // passed on with its spaces.
        if (!config.endpoint || config.model.trimmed().isEmpty()) {
            AppLog::systemLog(
                AppLog::Category::transcribe, AppLog::Level::error,
                QString::fromUtf8("remote STT configured but endpoint/model missing — using local only"));
            return localEngine;
        }
        if (!makeRemote) {
            AppLog::systemLog(AppLog::Category::transcribe, AppLog::Level::error,
                              QString::fromUtf8("remote STT engine not available — using local only"));
            return localEngine;
        }
        RemoteEngineRequest request;
        request.endpoint = *config.endpoint;
        request.model = config.model;
        request.language = QStringLiteral("de");
        // The lambda owns the loader, because it outlives this call. Nothing is read from the
        // keychain while the engine is being built; without a loader the provider answers with no
        // key.
        request.apiKeyProvider = [keychain = std::move(keychain)]() -> std::optional<QString> {
            if (!keychain) {
                return std::nullopt;
            }
            return keychain(QString::fromLatin1(kRemoteKeyService), QString::fromLatin1(kRemoteKeyAccount));
        };
        request.displayName = QStringLiteral("Remote STT (") + config.model + QLatin1Char(')');
        request.timeoutSeconds = 5.0;
        // From here the wrapper shares ownership of the local engine and holds the callback.
        return std::make_shared<FallbackTranscriptionEngine>(makeRemote(request), std::move(localEngine),
                                                             std::move(onFallback));
    }
    case STTEngineMode::appleSpeech:
        if (!makeAppleSpeech) {
            AppLog::systemLog(AppLog::Category::transcribe, AppLog::Level::error,
                              QString::fromUtf8("speech analyser engine not available — using local only"));
            return localEngine;
        }
        // This engine is given a full locale, whereas the remote request above carries the bare
        // language "de".
        return std::make_shared<FallbackTranscriptionEngine>(makeAppleSpeech(QStringLiteral("de-DE")),
                                                             std::move(localEngine), std::move(onFallback));
    }
    // Covers a mode value outside the enum; the listed modes have all returned by now.
    return localEngine;
}

} // namespace wf
