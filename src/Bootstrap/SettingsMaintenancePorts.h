#pragma once

#include "Diagnostics/DiagnosticsBundle.h"
#include "UI/Settings/SettingsPorts.h"

#include <QPointer>
#include <functional>
#include <memory>

namespace wf {

class AppSettings;
class AppUpdateControlling;

// The settings page's view of the update controller. The controller is
// reached on first use, so building the page does not start it earlier than
// the main menu would. GUI thread.
class SettingsUpdatePortAdapter final : public SettingsUpdatePort {
    Q_OBJECT

public:
    explicit SettingsUpdatePortAdapter(std::function<AppUpdateControlling&()> controller,
                                       QObject* parent = nullptr);

    bool hasUpdateSource() const override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool enabled) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool enabled) override;
    std::optional<QDateTime> lastUpdateCheckDate() const override;
    std::optional<FoundUpdate> availableUpdate() const override;
    void checkForUpdates() override;

private:
    AppUpdateControlling& controller() const;

    std::function<AppUpdateControlling&()> resolve_;
    mutable AppUpdateControlling* controller_ = nullptr;
};

// The debug-log section's export: the page calls it on a worker thread, so
// the whitelisted settings are kept as a copy that the GUI thread renews on
// every settings change, and the worker reads only that copy.
DiagnosticsExportPort makeDiagnosticsExportPort(AppSettings& settings,
                                                DiagnosticsBundle::Environment environment);

} // namespace wf
