#pragma once

#include <QString>

namespace wf {

class AppSettings;

// The pill's caption at the first recording of a launch: the speech engine
// and the smoothing the settings choose ("STT: Parakeet TDT v3 · LLM: Aus").
// Main thread.
QString firstUseCaption(const AppSettings& appSettings);

} // namespace wf
