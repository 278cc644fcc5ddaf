#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <optional>

namespace wf {

// Whether an update is on offer. GUI thread; `changed` after every real change.
class UpdateAvailabilityState final : public QObject {
    Q_OBJECT

public:
    struct Offer {
        QString displayVersion;
        QString build;

        bool operator==(const Offer&) const = default;
    };

    const std::optional<Offer>& available() const { return available_; }
    void set(const QString& displayVersion, const QString& build);
    void clear();

Q_SIGNALS:
    void changed();

private:
    std::optional<Offer> available_;
};

// What the settings page and the application menu need of the update
// controller. GUI thread.
class AppUpdateControlling {
public:
    virtual ~AppUpdateControlling() = default;

    virtual UpdateAvailabilityState& availability() = 0;
    // Starts a check now (the menu item and the settings page's button);
    // without an update source nothing is checked.
    virtual void checkForUpdates() = 0;
    // Whether an update source is set up.
    virtual bool hasUpdateSource() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool value) = 0;
    virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;
};

} // namespace wf
