/*
 * Builds the error values that speech engines return and turns them into log and user text. Each
 * factory sets the kind through the private constructor and then fills just the fields that kind
 * carries, so the others keep their defaults. The three text functions switch over the same kind
 * and read those fields back. A new kind therefore needs a factory and a case in each of the three
 * switches.
 */
#include "Transcription/TranscriptionEngine.h"

namespace wf {

TranscriptionError TranscriptionError::cancelled() {
    return TranscriptionError(Kind::cancelled);
}

// Keeps the engine as a value rather than as text, so both messages can name it through rawValue
// and callers can still compare it.
TranscriptionError TranscriptionError::engineNotInstalled(LocalSTTEngine engine) {
    TranscriptionError error(Kind::engineNotInstalled);
    error.engine_ = engine;
    return error;
}

// path() and file() both return text1_, so a caller has to look at kind() to know which of the two
// it holds.
TranscriptionError TranscriptionError::whisperModelLoadFailed(const QString& path) {
    TranscriptionError error(Kind::whisperModelLoadFailed);
    error.text1_ = path;
    return error;
}

// The number is kept as it came: a status of -6 reads "non-zero status -6" in the log text and
// "(Status -6)" in the German sentence.
TranscriptionError TranscriptionError::whisperFullFailed(std::int32_t status) {
    TranscriptionError error(Kind::whisperFullFailed);
    error.status_ = status;
    return error;
}

TranscriptionError TranscriptionError::parakeetModelLoadFailed(const QString& file, const QString& reason) {
    TranscriptionError error(Kind::parakeetModelLoadFailed);
    error.text1_ = file;
    error.text2_ = reason;
    return error;
}

TranscriptionError TranscriptionError::parakeetBundleIntegrityFailed() {
    return TranscriptionError(Kind::parakeetBundleIntegrityFailed);
}

// An empty `userText` is stored as it is; userMessage() puts the general sentence in its place.
TranscriptionError TranscriptionError::other(const QString& typeName, const QString& description,
                                             const QString& userText) {
    TranscriptionError error(Kind::other);
    error.text1_ = typeName;
    error.text2_ = description;
    error.userText_ = userText;
    return error;
}

// Load and run failures of one engine share a type name, so only the description tells them apart
// in a log.
QString TranscriptionError::typeName() const {
    switch (kind_) {
    case Kind::cancelled:
        return QStringLiteral("CancellationError");
    case Kind::engineNotInstalled:
        return QStringLiteral("EngineNotInstalledError");
    case Kind::whisperModelLoadFailed:
    case Kind::whisperFullFailed:
        return QStringLiteral("WhisperCppEngineError");
    case Kind::parakeetModelLoadFailed:
    case Kind::parakeetBundleIntegrityFailed:
        return QStringLiteral("ParakeetEngineError");
    case Kind::other:
        return text1_;
    }
    // Reached only by a value outside the enum. Without a default case, a compiler can warn when a
    // new kind is not handled above.
    return {};
}

QString TranscriptionError::description() const {
    switch (kind_) {
    case Kind::cancelled:
        return QStringLiteral("The transcription was cancelled");
    case Kind::engineNotInstalled:
        // The factory for this kind sets engine_, so the substitute only keeps the expression
        // defined for an empty optional.
        return QStringLiteral("Model for engine ") +
               rawValue(engine_.value_or(LocalSTTEngine::parakeetTdtV3)) +
               QStringLiteral(" is not installed");
    case Kind::whisperModelLoadFailed:
        return QStringLiteral("whisper_init_from_file_with_params failed for ") + text1_;
    case Kind::whisperFullFailed:
        return QStringLiteral("whisper_full returned non-zero status ") + QString::number(status_);
    case Kind::parakeetModelLoadFailed:
        return QStringLiteral("Parakeet model ") + text1_ + QStringLiteral(" failed to load: ") + text2_;
    case Kind::parakeetBundleIntegrityFailed:
        return QStringLiteral("Parakeet bundle does not match the pinned hash; reinstall the model");
    case Kind::other:
        return text2_;
    }
    return {};
}

QString TranscriptionError::userMessage() const {
    switch (kind_) {
    case Kind::cancelled:
        return QStringLiteral("Die Transkription wurde abgebrochen.");
    case Kind::engineNotInstalled:
        return QStringLiteral("Das Modell für %1 ist nicht installiert.")
            .arg(rawValue(engine_.value_or(LocalSTTEngine::parakeetTdtV3)));
    case Kind::whisperModelLoadFailed:
        return QStringLiteral("Das Whisper-Modell konnte nicht geladen werden.");
    case Kind::whisperFullFailed:
        return QStringLiteral("Whisper hat die Aufnahme nicht transkribiert (Status %1).").arg(status_);
    case Kind::parakeetModelLoadFailed:
        return QStringLiteral("Das Parakeet-Modell konnte nicht geladen werden.");
    case Kind::parakeetBundleIntegrityFailed:
        return QStringLiteral("Das Parakeet-Modell ist beschädigt. Bitte installiere es neu.");
    case Kind::other:
        return userText_.isEmpty() ? QStringLiteral("Die Spracherkennung ist fehlgeschlagen.") : userText_;
    }
    return {};
}

} // namespace wf
