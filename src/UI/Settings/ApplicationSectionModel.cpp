/*
 * Connects the "App" section of the settings to the stored engine, the update port and the
 * autostart entry. Getters read their source anew on each call; the one result kept here is the
 * last autostart error. Changes go out as signals without data, after which the view asks the
 * getters again. The update port is optional and may disappear, so each use of it is guarded.
 */
#include "UI/Settings/ApplicationSectionModel.h"

#include "Diagnostics/AppVersion.h"
#include "Logging/AppLog.h"
#include "UI/Settings/SettingsTexts.h"

namespace wf {

// `inputs` is moved into `in_` first, so the later members must read from `in_`; this depends on
// `in_` being declared before them. The observer ignores the new configuration it receives,
// because listeners fetch the text through engineText().
ApplicationSectionModel::ApplicationSectionModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(std::move(inputs))
    , updates_(in_.updates)
    , engineObserver_(in_.engine, [this](const STTBackendConfig&) { Q_EMIT engineChanged(); }) {
    // `updates_` is a QPointer and becomes null if the port is destroyed, which is why every
    // method checks it again.
    if (updates_) {
        connect(updates_, &SettingsUpdatePort::availabilityChanged, this,
                &ApplicationSectionModel::updateFound);
    }
}

QString ApplicationSectionModel::version() {
    return AppVersion::display();
}

QString ApplicationSectionModel::engineText() const {
    return STTEngineSummary::description(in_.engine.get());
}

bool ApplicationSectionModel::canCheck() const {
    return updates_ && updates_->hasUpdateSource();
}

bool ApplicationSectionModel::automaticallyChecks() const {
    return updates_ ? updates_->automaticallyChecksForUpdates() : false;
}

bool ApplicationSectionModel::automaticallyInstalls() const {
    return updates_ ? updates_->automaticallyDownloadsUpdates() : false;
}

// Takes the state of the check toggle as an argument, so a caller can pass a new value before it
// is stored.
bool ApplicationSectionModel::automaticInstallEditable(bool automaticallyChecks) const {
    return automaticallyChecks && canCheck();
}

// Tells two cases apart: a port without an update source gets its own text, while a missing port
// is treated like a check that has never taken place.
QString ApplicationSectionModel::lastCheckText() const {
    if (updates_ && !updates_->hasUpdateSource()) {
        return SettingsTexts::noUpdateSource();
    }
    return SettingsTexts::lastUpdateCheck(updates_ ? updates_->lastUpdateCheckDate() : std::nullopt);
}

std::optional<QString> ApplicationSectionModel::foundUpdateText() const {
    const auto found = updates_ ? updates_->availableUpdate() : std::nullopt;
    if (!found) {
        return std::nullopt;
    }
    return SettingsTexts::updateReady(found->displayVersion);
}

void ApplicationSectionModel::setAutomaticallyChecks(bool on) {
    if (updates_) {
        updates_->setAutomaticallyChecksForUpdates(on);
    }
}

void ApplicationSectionModel::setAutomaticallyInstalls(bool on) {
    if (updates_) {
        updates_->setAutomaticallyDownloadsUpdates(on);
    }
}

void ApplicationSectionModel::install() {
    if (updates_) {
        updates_->checkForUpdates();
    }
}

void ApplicationSectionModel::checkNow() {
    // canCheck() also covers a missing port, so the call below needs no check of its own.
    if (canCheck()) {
        updates_->checkForUpdates();
    }
}

// The signal goes out after success and failure alike, since the note can change either way.
void ApplicationSectionModel::setAutostart(bool on) {
    const auto applied = in_.autostart.apply(on);
    if (applied) {
        // autostartFailed() only tests whether this text is empty, so a success has to clear the
        // error of an earlier attempt.
        autostartError_.clear();
    } else {
        AppLog::emit(AppLog::Category::settings, AppLog::Level::error,
                     QStringLiteral("autostart toggle failed: ") + applied.error());
        autostartError_ = applied.error();
    }
    Q_EMIT autostartChanged();
}

QString ApplicationSectionModel::autostartNote() const {
    if (autostartFailed()) {
        return SettingsTexts::autostartFailed(autostartError_);
    }
    return QStringLiteral("Wortfunk startet automatisch beim Anmelden. In den Autostart-Einstellungen deiner "
                          "Arbeitsumgebung kannst du das jederzeit widerrufen.");
}

void ApplicationSectionModel::relaunch() {
    // Calling an empty std::function throws, so without a handler this does nothing.
    if (in_.relaunch) {
        in_.relaunch();
    }
}

QString ApplicationSectionModel::engineTitle() {
    return QStringLiteral("Transkriptions-Engine");
}

QString ApplicationSectionModel::languageTitle() {
    return QStringLiteral("Sprache");
}

QString ApplicationSectionModel::language() {
    return QStringLiteral("Deutsch");
}

QString ApplicationSectionModel::updatesTitle() {
    return QStringLiteral("Softwareupdates");
}

// Uses version() as well, so the update card and the version row show the same value.
QString ApplicationSectionModel::installedVersion() {
    return QStringLiteral("Installierte Version: ") + version();
}

QString ApplicationSectionModel::foundUpdateTitle() {
    return QStringLiteral("Update verfügbar");
}

QString ApplicationSectionModel::installName() {
    return QStringLiteral("Installieren …");
}

QString ApplicationSectionModel::automaticChecksTitle() {
    return QStringLiteral("Automatisch nach Updates suchen");
}

QString ApplicationSectionModel::automaticInstallTitle() {
    return QStringLiteral("Gefundene Updates automatisch installieren");
}

QString ApplicationSectionModel::checkNowName() {
    return QStringLiteral("Nach Updates suchen …");
}

QString ApplicationSectionModel::autostartTitle() {
    return QStringLiteral("Bei Systemstart starten");
}

QString ApplicationSectionModel::relaunchName() {
    return QStringLiteral("Wortfunk neu starten");
}

} // namespace wf
