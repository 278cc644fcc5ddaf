/*
 * Turns a boot phase into its numbered progress line and hands that line to the system logger.
 */
#include "Bootstrap/AppBootSequence.h"

#include "Logging/AppLog.h"

#include <fmt/format.h>

namespace wf {

QString AppBootSequence::rawValue(Phase phase) {
    // Indexed by the enumerator's value, so the order here must match Phase; a value past the
    // table's end makes at() throw instead of reading beyond it.
    static const std::array<const char*, phaseCount> names{
        "prepareFilesystem", "loadSettings",      "loadInventory",     "buildEngines",  "warmUp",
        "installCrypto",     "wireDownloads",     "installHealth",     "buildPipeline", "buildBenchmark",
        "buildMainWindow",   "buildOrchestrator", "startOrchestrator", "enforceTrust",
    };
    return QString::fromLatin1(names.at(static_cast<std::size_t>(phase)));
}

QString AppBootSequence::message(Phase phase) {
    return QString::fromStdString(
        fmt::format("boot phase {}/{}: {}", number(phase), phaseCount, rawValue(phase).toStdString()));
}

void AppBootSequence::mark(Phase phase) {
    AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::info, message(phase));
}

} // namespace wf
