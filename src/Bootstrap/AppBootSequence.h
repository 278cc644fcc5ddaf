#pragma once

#include <QString>
#include <array>

namespace wf {

// The fourteen numbered steps of start-up, each announced once on the
// "lifecycle" system logger as it begins.
struct AppBootSequence {
    enum class Phase {
        prepareFilesystem,
        loadSettings,
        loadInventory,
        buildEngines,
        warmUp,
        installCrypto,
        wireDownloads,
        installHealth,
        buildPipeline,
        buildBenchmark,
        buildMainWindow,
        buildOrchestrator,
        startOrchestrator,
        enforceTrust,
    };
    static constexpr int phaseCount = 14;

    // The phase's name as written to the log ("prepareFilesystem" …).
    static QString rawValue(Phase phase);
    // 1 … 14.
    static int number(Phase phase) { return static_cast<int>(phase) + 1; }
    // "boot phase 3/14: loadInventory".
    static QString message(Phase phase);
    // Writes the message at info level to the system logger only (not to the
    // log file). Main thread.
    static void mark(Phase phase);
};

} // namespace wf
