#pragma once

// The speech-analyser engine under the name the engine users know it by. It
// lives in wf_transcription_apple: link that target to build one.
#include "Transcription/AppleSpeechAnalyzerEngine.h"

namespace wf {

using AppleSpeechStreamingEngine = AppleSpeechAnalyzerEngine;

} // namespace wf
