#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <expected>
#include <functional>
#include <optional>

namespace wf {

// What the app section needs of the application's update controller. The
// composition root adapts the real controller to it. GUI thread.
class SettingsUpdatePort : public QObject {
    Q_OBJECT

public:
    struct FoundUpdate {
        QString displayVersion;
        QString build;
        bool operator==(const FoundUpdate&) const = default;
    };

    using QObject::QObject;

    // Whether an update source is set up; without one nothing can be checked.
    virtual bool hasUpdateSource() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    // Does nothing when the controller already holds the value.
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool enabled) = 0;
    virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;
    // The update the last check found, if any.
    virtual std::optional<FoundUpdate> availableUpdate() const = 0;
    // A check the user asked for; the controller reports its outcome itself.
    virtual void checkForUpdates() = 0;

Q_SIGNALS:
    // `availableUpdate()` changed.
    void availabilityChanged();
};

// Builds the diagnostics bundle and answers the archive's path or the
// failure's description ("zip exit 2: …"). Blocking: the debug-log section
// calls it on a worker thread.
using DiagnosticsExportPort = std::function<std::expected<QString, QString>()>;

} // namespace wf
