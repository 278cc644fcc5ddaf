#pragma once

#include "Updates/AppUpdateControlling.h"
#include "Updates/UpdateChecker.h"

#include <memory>

namespace wf {

// Connects the application to its updater: starts it, passes the manual
// check, the two automatic switches and the last check date through, keeps
// `availability` in step with the updater's answers and writes one log record
// (category "app-update") per step of an update. Shows nothing itself.
// GUI thread; the checker calls back there.
class AppUpdateController final : public AppUpdateControlling, private UpdateCheckerDelegate {
public:
    // How an abort is treated.
    enum class AbortClass { cancelledByUser, ignored, failure };

    // Starts `checker` at once and logs "appUpdate.start".
    explicit AppUpdateController(std::unique_ptr<UpdateChecker> checker);
    ~AppUpdateController() override;
    AppUpdateController(const AppUpdateController&) = delete;
    AppUpdateController& operator=(const AppUpdateController&) = delete;

    UpdateAvailabilityState& availability() override { return availability_; }
    void checkForUpdates() override;
    bool hasUpdateSource() const override { return checker_->hasUpdateSource(); }
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool value) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool value) override;
    std::optional<QDateTime> lastUpdateCheckDate() const override;

    static AbortClass abortClassification(const UpdateError& error);

private:
    void didFindValidUpdate(const UpdateItem& item) override;
    void didNotFindUpdate(const UpdateError& reason) override;
    void willDownloadUpdate(const UpdateItem& item) override;
    void didAbort(const UpdateError& error) override;

    UpdateAvailabilityState availability_;
    std::unique_ptr<UpdateChecker> checker_;
};

} // namespace wf
