/*
 * Turns the code and detail of a failed capture start into German text for the user and an English
 * line for the log. The switches name both codes without a default, and streamFailed shares the
 * final return, so a value outside the enum is worded as a stream failure.
 */
#include "Platform/AudioCaptureEngine.h"

namespace wf {

QString AudioEngineError::userText() const {
    switch (code) {
    case Code::serverUnavailable:
        return QStringLiteral("Der Audiodienst ist nicht erreichbar. Die Aufnahme konnte nicht starten.");
    case Code::streamFailed:
        break;
    }
    return QStringLiteral("Das Mikrofon konnte nicht geöffnet werden.");
}

QString AudioEngineError::caseName(Code code) {
    switch (code) {
    case Code::serverUnavailable:
        return QStringLiteral("serverUnavailable");
    case Code::streamFailed:
        break;
    }
    return QStringLiteral("streamFailed");
}

QString AudioEngineError::logText() const {
    QString text = QStringLiteral("AudioEngineError.") + caseName(code);
    // With no detail the line ends after the case name, leaving no dangling colon.
    if (!detail.isEmpty()) {
        text += QStringLiteral(": ") + detail;
    }
    return text;
}

} // namespace wf
