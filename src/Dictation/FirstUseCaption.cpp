/*
 * Builds the one-line caption that names the speech engine and the smoothing choice. Each half
 * comes from its own switch, and both are joined at the end, so a remote model "whisper-1" with
 * smoothing off gives "STT: Remote (whisper-1) · LLM: Aus".
 */
#include "Dictation/FirstUseCaption.h"

#include "Text/TextTrim.h"

namespace wf {

QString firstUseCaption(const STTBackendConfig& backend, SmoothingBackendChoice choice) {
    QString speech;
    switch (backend.mode) {
    case STTEngineMode::local:
        // A local engine other than parakeetTdtV3 is shown as Whisper, so a further local engine
        // needs its own case here.
        speech = backend.localEngine == LocalSTTEngine::parakeetTdtV3 ? QStringLiteral("Parakeet TDT v3")
                                                                      : QStringLiteral("Whisper Large v3");
        break;
    case STTEngineMode::remote: {
        // Trimmed before the empty check, so a model of blanks reads "Remote API" instead of
        // showing empty brackets.
        const QString model = trimSpacesAndTabs(backend.model);
        speech = model.isEmpty() ? QStringLiteral("Remote API")
                                 : QStringLiteral("Remote (") + model + QLatin1Char(')');
        break;
    }
    case STTEngineMode::appleSpeech:
        speech = QStringLiteral("Apple SpeechAnalyzer");
        break;
    }
    QString smoothing;
    switch (choice) {
    case SmoothingBackendChoice::automatic:
    case SmoothingBackendChoice::appleFM: // no system model here: it smooths as Auto does
        smoothing = QStringLiteral("Auto (Qwen3-4B)");
        break;
    case SmoothingBackendChoice::llamaCppDefault:
        smoothing = QStringLiteral("Qwen3-4B");
        break;
    case SmoothingBackendChoice::llamaCppHighQuality:
        smoothing = QStringLiteral("Gemma 4 26B-A4B");
        break;
    case SmoothingBackendChoice::remote:
        smoothing = QStringLiteral("Externe API");
        break;
    case SmoothingBackendChoice::off:
        smoothing = QStringLiteral("Aus");
        break;
    }
    return QStringLiteral("STT: ") + speech + QStringLiteral(" · LLM: ") + smoothing;
}

} // namespace wf
