/*
 * Runs two independent background jobs and publishes their results as state plus signals. Each job
 * works on a copy of the port, and its result handler reaches the model through a guarded pointer,
 * so a result arriving after the model's end is dropped. State is updated before changed() is
 * emitted, since listeners read it back through the getters.
 */
#include "UI/Settings/PortConflictSheetModel.h"

#include "EgressAPI/EgressPortProbe.h"
#include "UI/Settings/SettingsTexts.h"
#include "UI/Settings/SettingsWorker.h"

#include <QPointer>
#include <optional>

namespace wf {

PortConflictSheetModel::PortConflictSheetModel(std::uint16_t port,
                                               std::function<void(std::uint16_t)> onSelectFreePort,
                                               QObject* parent)
    : QObject(parent)
    , port_(port)
    , onSelectFreePort_(std::move(onSelectFreePort)) {}

void PortConflictSheetModel::reload() {
    // Two quick checks get tokens 1 and 2; the result of 1 no longer matches and is dropped, so
    // only the second one ends the loading state.
    const int token = ++reloadToken_;
    loading_ = true;
    suggestion_.clear();
    Q_EMIT changed();
    QPointer<PortConflictSheetModel> self(this);
    const std::uint16_t port = port_;
    runOffGuiThread<QString>([port] { return EgressPortProbe::lsofRaw(port); },
                             [self, token](const QString& output) {
                                 // A newer check supersedes this one.
                                 if (!self || token != self->reloadToken_) {
                                     return;
                                 }
                                 // Output of nothing but whitespace counts as no listener; other
                                 // output is kept untrimmed.
                                 self->output_ = output.trimmed().isEmpty() ? QString() : output;
                                 self->loading_ = false;
                                 Q_EMIT self->changed();
                                 Q_EMIT self->checkFinished();
                             });
}

void PortConflictSheetModel::proposeFreePort() {
    // One search at a time, so its result needs no token, unlike a check, which can be started
    // again while one runs.
    if (searching_) {
        return;
    }
    searching_ = true;
    Q_EMIT changed();
    QPointer<PortConflictSheetModel> self(this);
    const std::uint16_t port = port_;
    runOffGuiThread<std::optional<std::uint16_t>>(
        [port] { return EgressPortProbe::firstFreePort(port, PortConflictTexts::searchWindow, 0.2); },
        [self, port](std::optional<std::uint16_t> found) {
            if (!self) {
                return;
            }
            self->searching_ = false;
            if (!found) {
                // The note stays until the next reload() clears it.
                self->suggestion_ = PortConflictTexts::noFreePort(port);
                Q_EMIT self->changed();
                Q_EMIT self->searchFinished();
                return;
            }
            Q_EMIT self->changed();
            // The callback may be empty, and calling an empty std::function throws.
            if (self->onSelectFreePort_) {
                self->onSelectFreePort_(*found);
            }
            Q_EMIT self->searchFinished();
            // A slot on searchFinished may delete the model, so the guard is tested again.
            // portChosen comes last because it closes the sheet.
            if (self) {
                Q_EMIT self->portChosen();
            }
        });
}

QString PortConflictSheetModel::title() {
    return QStringLiteral("Port-Diagnose");
}

QString PortConflictSheetModel::question() const {
    return PortConflictTexts::question(port_);
}

QString PortConflictSheetModel::commandLine() const {
    return PortConflictTexts::commandLine(port_);
}

QString PortConflictSheetModel::noListener() const {
    return PortConflictTexts::noListener(port_);
}

QString PortConflictSheetModel::checking() {
    return QStringLiteral("Prüfe…");
}

QString PortConflictSheetModel::outputName() {
    return QStringLiteral("Ausgabe von lsof");
}

QString PortConflictSheetModel::recheckName() {
    return QStringLiteral("Erneut prüfen");
}

QString PortConflictSheetModel::proposeName() {
    return QStringLiteral("Freien Port vorschlagen");
}

QString PortConflictSheetModel::closeName() {
    return QStringLiteral("Schließen");
}

} // namespace wf
