#pragma once

#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"
#include "Transcription/STTBackendConfig.h"

#include <QString>

namespace wf {

// The pill's caption at the first recording of a launch: the speech engine
// and the smoothing chosen ("STT: Parakeet TDT v3 · LLM: Aus"). The caller
// reads both from the settings when the recording starts.
QString firstUseCaption(const STTBackendConfig& speech, SmoothingBackendChoice smoothing);

} // namespace wf
