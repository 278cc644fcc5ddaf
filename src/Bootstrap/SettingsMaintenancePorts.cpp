/*
 * Connects the settings page to the update controller and to the diagnostics export. The adapter
 * fetches its controller through a callback at the first query, keeps the pointer and from then on
 * relays its availability signal. The export crosses threads: settings signals refresh a copy
 * guarded by a mutex, and the returned function takes its own copy of that before it runs.
 */
#include "Bootstrap/SettingsMaintenancePorts.h"

#include "Bootstrap/DiagnosticsExport.h"
#include "Settings/AppSettings.h"
#include "Updates/AppUpdateControlling.h"

#include <mutex>

namespace wf {

SettingsUpdatePortAdapter::SettingsUpdatePortAdapter(std::function<AppUpdateControlling&()> controller,
                                                     QObject* parent)
    : SettingsUpdatePort(parent)
    , resolve_(std::move(controller)) {}

AppUpdateControlling& SettingsUpdatePortAdapter::controller() const {
    // The public methods all go through here, so whichever is called first resolves the controller
    // and makes the connection, once. Until then availabilityChanged is not relayed. A bare
    // pointer is kept, so the controller has to outlive the use of this adapter.
    if (controller_ == nullptr) {
        controller_ = &resolve_();
        connect(&controller_->availability(), &UpdateAvailabilityState::changed, this,
                &SettingsUpdatePort::availabilityChanged);
    }
    return *controller_;
}

bool SettingsUpdatePortAdapter::hasUpdateSource() const {
    return controller().hasUpdateSource();
}

bool SettingsUpdatePortAdapter::automaticallyChecksForUpdates() const {
    return controller().automaticallyChecksForUpdates();
}

void SettingsUpdatePortAdapter::setAutomaticallyChecksForUpdates(bool enabled) {
    // An unchanged value is not passed on, so writing back the present state causes no setter
    // call.
    if (controller().automaticallyChecksForUpdates() != enabled) {
        controller().setAutomaticallyChecksForUpdates(enabled);
    }
}

bool SettingsUpdatePortAdapter::automaticallyDownloadsUpdates() const {
    return controller().automaticallyDownloadsUpdates();
}

void SettingsUpdatePortAdapter::setAutomaticallyDownloadsUpdates(bool enabled) {
    if (controller().automaticallyDownloadsUpdates() != enabled) {
        controller().setAutomaticallyDownloadsUpdates(enabled);
    }
}

std::optional<QDateTime> SettingsUpdatePortAdapter::lastUpdateCheckDate() const {
    return controller().lastUpdateCheckDate();
}

std::optional<SettingsUpdatePort::FoundUpdate> SettingsUpdatePortAdapter::availableUpdate() const {
    const auto& offer = controller().availability().available();
    if (!offer) {
        return std::nullopt;
    }
    return FoundUpdate{offer->displayVersion, offer->build};
}

void SettingsUpdatePortAdapter::checkForUpdates() {
    controller().checkForUpdates();
}

namespace {

struct SettingsCopy {
    std::mutex mutex;
    DiagnosticsSettingsExtract extract;
};

} // namespace

DiagnosticsExportPort makeDiagnosticsExportPort(AppSettings& settings,
                                                DiagnosticsBundle::Environment environment) {
    // Shared by the signal handler and the returned function, so it lives until both are gone. The
    // first extract is taken right here, so an export before any settings change has data as well.
    auto copy = std::make_shared<SettingsCopy>();
    copy->extract = DiagnosticsExport::extract(settings);
    auto renew = [copy, settings = QPointer<AppSettings>(&settings)] {
        if (!settings) {
            return;
        }
        // The settings are read before locking, so the lock covers just a move and a worker waits
        // briefly at most.
        DiagnosticsSettingsExtract fresh = DiagnosticsExport::extract(*settings);
        const std::scoped_lock lock(copy->mutex);
        copy->extract = std::move(fresh);
    };
    // The groups the extract reads.
    for (auto signal :
         {&AppSettings::uiChanged, &AppSettings::hotkeyChanged, &AppSettings::audioInjectChanged,
          &AppSettings::loggingChanged, &AppSettings::sttChanged, &AppSettings::layer3Changed}) {
        // With the settings object as context, the handler runs in that object's thread and the
        // connection ends with it.
        QObject::connect(&settings, signal, &settings, renew);
    }
    return [copy, environment = std::move(environment)]() -> std::expected<QString, QString> {
        // The lock is released before the export starts, so a long run does not hold up a settings
        // change on the GUI thread. Changes made meanwhile show in the next export.
        DiagnosticsSettingsExtract extract;
        {
            const std::scoped_lock lock(copy->mutex);
            extract = copy->extract;
        }
        auto outcome = DiagnosticsExport::run(extract, environment);
        if (!outcome) {
            return std::unexpected(outcome.error().description());
        }
        return outcome->zipPath;
    };
}

} // namespace wf
