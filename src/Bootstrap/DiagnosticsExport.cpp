/*
 * Builds a diagnostics bundle, in the background when asked through start(). That call takes the
 * settings extract on the calling thread, hands it to a one-off queue that executes run(), and
 * posts the outcome to the main thread. The worker sees only the extract and the environment, not
 * the live settings object.
 */
#include "Bootstrap/DiagnosticsExport.h"

#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"
#include "Settings/AppSettings.h"
#include "Settings/SettingsKeyTable.h"

#include <QFileInfo>
#include <QPointer>

namespace wf {

DiagnosticsSettingsExtract DiagnosticsExport::extract(const AppSettings& settings) {
    return settingsDiagnosticsExtract(settings.groups());
}

DiagnosticsExport::Outcome DiagnosticsExport::run(const DiagnosticsSettingsExtract& settings,
                                                  const DiagnosticsBundle::Environment& environment) {
    auto outcome = DiagnosticsBundle::create(settings, environment);
    if (outcome) {
        // Only success is logged, with the bare file name: "/tmp/a.zip" appears as "a.zip". An
        // error reaches the caller solely through the returned outcome.
        AppLog::emit(AppLog::Category::lifecycle, AppLog::Level::notice,
                     QStringLiteral("diagnostics bundle exported"), QStringLiteral("diagnostics.export"),
                     {{QStringLiteral("zip"), QFileInfo(outcome->zipPath).fileName()},
                      {QStringLiteral("items"), QString::number(outcome->payloadFiles.size())}});
    }
    return outcome;
}

void DiagnosticsExport::start(const AppSettings& settings, DiagnosticsBundle::Environment environment,
                              QObject* context, std::function<void(const Outcome&)> done) {
    // The capture list is evaluated before the queue starts, so extract() still runs on the
    // caller's thread.
    SerialQueue::runOnce("de.talvik.wortfunk.diagnostics",
                         [extract = extract(settings), environment = std::move(environment),
                          guard = QPointer<QObject>(context), done = std::move(done)] {
                             auto outcome = run(extract, environment);
                             MainThread::post([guard, done, outcome = std::move(outcome)] {
                                 // The guard is tested on the main thread, right before the call;
                                 // a context destroyed there earlier leaves it null and the
                                 // outcome is dropped.
                                 if (guard) {
                                     done(outcome);
                                 }
                             });
                         });
}

} // namespace wf
