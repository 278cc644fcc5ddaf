#pragma once

namespace wf {

// Routes the log lines of whisper.cpp and its Parakeet library into the
// "transcribe" system log instead of stderr: errors as errors, warnings as
// warnings, everything else at debug level. Installed once, on first model load.
struct EngineLogBridge {
    static void install();
};

} // namespace wf
