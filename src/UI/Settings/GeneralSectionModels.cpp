/*
 * Backs three groups of general settings with models that pass edits on to setting handles and
 * supply the German texts and choices for the views. The models keep no copy of a stored value: a
 * setter writes the setting, its observer emits `changed`, and a view then reads the getters
 * again. The debug-log model also runs the diagnostics export off the GUI thread. That state lives
 * in the model itself and is announced by `exportStateChanged`, apart from `changed`.
 */
#include "UI/Settings/GeneralSectionModels.h"

#include "Platform/FileManagerReveal.h"
#include "UI/Settings/SettingsTexts.h"
#include "UI/Settings/SettingsWorker.h"

#include <QDir>
#include <QPointer>
#include <expected>

namespace wf {

// ---- Erscheinungsbild ----

AppearanceSectionModel::AppearanceSectionModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(inputs) {
    // The observers ignore the new value they are handed, since listeners read it back through the
    // getters. One signal serves all three settings, so a listener has to refresh all of its
    // controls.
    observers_.emplace_back(in_.hideTaskbar, [this](bool) { Q_EMIT changed(); });
    observers_.emplace_back(in_.waveformPosition, [this](WaveformPosition) { Q_EMIT changed(); });
    observers_.emplace_back(in_.waveformStyle, [this](WaveformStyle) { Q_EMIT changed(); });
}

void AppearanceSectionModel::setHideTaskbar(bool hide) {
    in_.hideTaskbar.set(hide);
}

void AppearanceSectionModel::setWaveformPosition(int position) {
    // The cast takes the number as it is, so `position` has to be one of the values listed by
    // positionChoices().
    in_.waveformPosition.set(static_cast<WaveformPosition>(position));
}

void AppearanceSectionModel::setWaveformStyle(int style) {
    in_.waveformStyle.set(static_cast<WaveformStyle>(style));
}

QString AppearanceSectionModel::hideTaskbarTitle() {
    return QStringLiteral("Taskleisten-Eintrag ausblenden");
}

QString AppearanceSectionModel::hideTaskbarNote() {
    return QStringLiteral(
        "Wortfunk läuft dann nur über das Symbol im Infobereich. Ein Klick darauf öffnet sein Fenster; "
        "dessen Schaltfläche „Dashboard“ (Strg+0) holt das Hauptfenster.");
}

QString AppearanceSectionModel::positionTitle() {
    return QStringLiteral("Wellenform-Position");
}

QList<SettingsChoice> AppearanceSectionModel::positionChoices() {
    // The values are the enumerators as ints, the same form waveformPosition() returns and
    // setWaveformPosition() casts back. A new enumerator needs an entry here before the user can
    // pick it.
    return {{QStringLiteral("Unten"), static_cast<int>(WaveformPosition::bottom)},
            {QStringLiteral("Oben"), static_cast<int>(WaveformPosition::top)}};
}

QString AppearanceSectionModel::styleTitle() {
    return QStringLiteral("Wellenform-Stil");
}

QList<SettingsChoice> AppearanceSectionModel::styleChoices() {
    return {{QStringLiteral("Wellenbalken"), static_cast<int>(WaveformStyle::bars)},
            {QStringLiteral("Fäden"), static_cast<int>(WaveformStyle::threads)},
            {QStringLiteral("Klassisch"), static_cast<int>(WaveformStyle::classic)}};
}

// ---- Debug-Logs ----

DebugLogSectionModel::DebugLogSectionModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(std::move(inputs)) {
    observers_.emplace_back(in_.fileLogging, [this](bool) { Q_EMIT changed(); });
    observers_.emplace_back(in_.retentionDays, [this](int) { Q_EMIT changed(); });
}

void DebugLogSectionModel::setFileLogging(bool on) {
    in_.fileLogging.set(on);
}

void DebugLogSectionModel::setRetentionDays(int days) {
    in_.retentionDays.set(days);
}

// Runs in two halves: this call marks the export as running and returns, and the callback later
// clears the mark and reports the result. A second call in between ends at canExport(), so two
// exports of one model never overlap.
void DebugLogSectionModel::exportDiagnosticsBundle() {
    if (!canExport()) {
        return;
    }
    // Set before the signal, because listeners ask canExport() and exporting() while it is being
    // emitted. Clearing the error here also takes an earlier failure off the screen as soon as a
    // new attempt starts.
    exporting_ = true;
    exportError_.clear();
    Q_EMIT exportStateChanged();
    // The callback may run after the model is destroyed. The QPointer is null by then, whereas a
    // captured `this` would dangle.
    QPointer<DebugLogSectionModel> self(this);
    // The archive is revealed also when the model has gone meanwhile.
    runOffGuiThread<std::expected<QString, QString>>(
        in_.exportBundle, [self, reveal = in_.reveal](std::expected<QString, QString> result) {
            // `reveal` was copied into the callback, so this step doesn't touch the model and can
            // come before the check of `self`. A failed export has no path and skips it.
            if (result && reveal) {
                reveal->reveal(*result);
            }
            if (!self) {
                return;
            }
            // Cleared on success and failure alike, otherwise canExport() would stay false for the
            // rest of the model's life.
            self->exporting_ = false;
            if (!result) {
                self->exportError_ = SettingsTexts::exportFailed(result.error());
            }
            // The state goes out first, so whoever handles `exportFinished` already finds
            // exporting() false and the error text set.
            Q_EMIT self->exportStateChanged();
            Q_EMIT self->exportFinished();
        });
}

QString DebugLogSectionModel::fileLoggingTitle() {
    return QStringLiteral("In Datei mitschreiben");
}

// Not static like the other texts, because it depends on the log folder given to this instance.
QString DebugLogSectionModel::logFileNote() const {
    return SettingsTexts::logFileNote(in_.logFolder, QDir::homePath());
}

QString DebugLogSectionModel::retentionTitle() {
    return QStringLiteral("Aufbewahrung");
}

QList<SettingsChoice> DebugLogSectionModel::retentionChoices() {
    // The value is the number of days itself: picking "7 Tage" stores 7 through
    // setRetentionDays().
    return {{QStringLiteral("3 Tage"), 3},
            {QStringLiteral("7 Tage"), 7},
            {QStringLiteral("14 Tage"), 14},
            {QStringLiteral("30 Tage"), 30}};
}

QString DebugLogSectionModel::exportTitle() {
    return QStringLiteral("Diagnose-Daten exportieren …");
}

QString DebugLogSectionModel::exportRunningName() {
    return QStringLiteral("Export läuft");
}

// The archive is built by the `exportBundle` port, so this description of its contents and target
// folder has to be kept in step with that port.
QString DebugLogSectionModel::exportNote() {
    return QStringLiteral(
        "Erzeugt ein Zip-Archiv mit den letzten Log-Tagen, einer redigierten Settings-Übersicht und "
        "Build-Infos im Downloads-Ordner. Direkt an den Entwickler weiterleiten.");
}

// ---- Datenschutz ----

PrivacySectionModel::PrivacySectionModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(inputs) {
    observers_.emplace_back(in_.strictInjection, [this](bool) { Q_EMIT changed(); });
}

void PrivacySectionModel::setStrictInjection(bool on) {
    in_.strictInjection.set(on);
}

QString PrivacySectionModel::strictTitle() {
    return QStringLiteral("Strenge Unicode-Allowlist beim Einfügen");
}

QString PrivacySectionModel::strictNote() {
    return QStringLiteral(
        "Blockt beim Paste alle Zeichen außerhalb der Standard-Allowlist (Buchstaben, Ziffern, "
        "Satzzeichen). Schutz gegen versehentliche Kontrollsequenzen aus dem Transkript — kann "
        "allerdings Shell-/Code-Diktat blockieren.");
}

QString PrivacySectionModel::accessNote() {
    return QStringLiteral(
        "Den Hotkey liest Wortfunk direkt von den Tastatur-Geräten. Dafür braucht dein Benutzerkonto "
        "Lesezugriff auf /dev/input: über eine udev-Regel (wirkt sofort) oder die Gruppe „input“ "
        "(wirkt nach neuer Anmeldung). Das Mikrofon gibt die Audio-Einstellungen der "
        "Arbeitsumgebung frei. Wortfunk weist auf fehlenden Zugriff einmal hin und zeigt die "
        "Anleitung.");
}

} // namespace wf
