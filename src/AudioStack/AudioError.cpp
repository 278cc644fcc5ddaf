/*
 * Turns the reason a capture could not start into text, for the user or for the log. AudioError
 * cases are answered here, while an AudioEngineError supplies its own texts.
 */
#include "AudioStack/AudioError.h"

namespace wf {

QString audioErrorCaseName(AudioError error) {
    switch (error) {
    case AudioError::formatUnavailable:
        return QStringLiteral("formatUnavailable");
    case AudioError::converterUnavailable:
        return QStringLiteral("converterUnavailable");
    // Leaves the switch for the last return, so a value outside the enumerators still gets a text.
    case AudioError::noInputDevice:
        break;
    }
    return QStringLiteral("noInputDevice");
}

QString audioErrorUserText(AudioError error) {
    switch (error) {
    case AudioError::formatUnavailable:
    case AudioError::converterUnavailable:
        return QStringLiteral("Das Audioformat des Mikrofons wird nicht unterstützt.");
    case AudioError::noInputDevice:
        break;
    }
    return QStringLiteral("Kein Mikrofon gefunden.");
}

QString audioStartErrorUserText(const AudioStartError& error) {
    if (const auto* own = std::get_if<AudioError>(&error)) {
        return audioErrorUserText(*own);
    }
    // The variant has two alternatives, so this one must be the engine's error.
    return std::get<AudioEngineError>(error).userText();
}

QString audioStartErrorLogText(const AudioStartError& error) {
    if (const auto* own = std::get_if<AudioError>(&error)) {
        return QStringLiteral("AudioError.") + audioErrorCaseName(*own);
    }
    return std::get<AudioEngineError>(error).logText();
}

} // namespace wf
