#include "Bootstrap/DiagnosticsExport.h"

#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"
#include "Settings/AppSettings.h"

#include <QFileInfo>
#include <QPointer>

namespace wf {

DiagnosticsSettingsExtract DiagnosticsExport::extract(const AppSettings& settings) {
    DiagnosticsSettingsExtract extract;
    const HotkeySettings& hotkey = settings.hotkey();
    extract.hotkeyMode = rawValue(hotkey.mode);
    for (const ModifierKey key : hotkey.config.modifiers) {
        extract.hotkeyModifiers << rawValue(key);
    }
    extract.hotkeyKeycode = hotkey.config.keycode;
    const AudioInjectSettings& audio = settings.audioInject();
    extract.strictInjectionMode = audio.strictInjectionMode;
    extract.silenceRmsThreshold = audio.silenceRmsThreshold;
    extract.vadEnabled = audio.vadEnabled;
    extract.fileLoggingEnabled = settings.logging().fileLoggingEnabled;
    extract.fileLogRetentionDays = settings.logging().fileLogRetentionDays;
    const STTBackendConfig& stt = settings.stt().backend;
    extract.sttMode = rawValue(stt.mode);
    extract.sttLocalEngine = rawValue(stt.localEngine);
    extract.sttModel = stt.model;
    extract.sttHasEndpoint = stt.endpoint.has_value();
    const Layer3Settings& layer3 = settings.layer3();
    extract.smoothingBackendChoice = rawValue(layer3.smoothingBackendChoice);
    extract.smoothingRemoteModel = layer3.smoothingRemote.model;
    extract.smoothingRemoteHasEndpoint = layer3.smoothingRemote.endpoint.has_value();
    extract.hideDockIcon = settings.ui().hideDockIcon;
    extract.waveformPosition = rawValue(settings.ui().waveformPosition);
    extract.waveformStyle = rawValue(settings.ui().waveformStyle);
    return extract;
}

DiagnosticsExport::Outcome DiagnosticsExport::run(const DiagnosticsSettingsExtract& settings,
                                                  const DiagnosticsBundle::Environment& environment) {
    auto outcome = DiagnosticsBundle::create(settings, environment);
    if (outcome) {
        AppLog::emit(AppLog::Category::lifecycle, AppLog::Level::notice,
                     QStringLiteral("diagnostics bundle exported"), QStringLiteral("diagnostics.export"),
                     {{QStringLiteral("zip"), QFileInfo(outcome->zipPath).fileName()},
                      {QStringLiteral("items"), QString::number(outcome->payloadFiles.size())}});
    }
    return outcome;
}

void DiagnosticsExport::start(const AppSettings& settings, DiagnosticsBundle::Environment environment,
                              QObject* context, std::function<void(const Outcome&)> done) {
    SerialQueue::runOnce("de.talvik.wortfunk.diagnostics",
                         [extract = extract(settings), environment = std::move(environment),
                          guard = QPointer<QObject>(context), done = std::move(done)] {
                             auto outcome = run(extract, environment);
                             MainThread::post([guard, done, outcome = std::move(outcome)] {
                                 if (guard) {
                                     done(outcome);
                                 }
                             });
                         });
}

} // namespace wf
