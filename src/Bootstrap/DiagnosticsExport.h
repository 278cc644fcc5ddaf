#pragma once

#include "Diagnostics/DiagnosticsBundle.h"

#include <QObject>
#include <expected>
#include <functional>

namespace wf {

class AppSettings;

// The diagnostics export as the settings page starts it: the whitelisted
// settings are read on the GUI thread, the bundle is built on a worker, the
// success is logged ("diagnostics.export") and the answer comes back on the
// GUI thread.
struct DiagnosticsExport {
    using Outcome = std::expected<DiagnosticsBundle::Result, DiagnosticsBundle::Error>;

    // The whitelisted settings in their raw names. GUI thread.
    static DiagnosticsSettingsExtract extract(const AppSettings& settings);

    // Builds the bundle now, on the calling thread, and logs a success.
    static Outcome run(const DiagnosticsSettingsExtract& settings,
                       const DiagnosticsBundle::Environment& environment);

    // Reads the settings now, builds on a worker thread and calls `done` on
    // the GUI thread (unless `context` is gone by then).
    static void start(const AppSettings& settings, DiagnosticsBundle::Environment environment,
                      QObject* context, std::function<void(const Outcome&)> done);
};

} // namespace wf
