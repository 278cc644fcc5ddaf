#pragma once

#include "Platform/AudioCaptureEngine.h"

#include <QString>
#include <variant>

namespace wf {

// Why the recorder could not start a capture.
enum class AudioError {
    formatUnavailable,
    converterUnavailable,
    noInputDevice,
};

// "formatUnavailable", "converterUnavailable", "noInputDevice"
QString audioErrorCaseName(AudioError error);
// German text for the user.
QString audioErrorUserText(AudioError error);

// A start fails with the recorder's own error or the engine's, unchanged.
using AudioStartError = std::variant<AudioError, AudioEngineError>;

QString audioStartErrorUserText(const AudioStartError& error);
// English, for logs.
QString audioStartErrorLogText(const AudioStartError& error);

} // namespace wf
