#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace wf {

// An update on offer: its display version ("1.3") and its build ("58").
struct UpdateItem {
    QString displayVersion;
    QString build;

    bool operator==(const UpdateItem&) const = default;
};

// Why a check found nothing or stopped: the error's domain, code, type name
// and description.
struct UpdateError {
    QString domain;
    int code = 0;
    QString description;
    QString typeName = QStringLiteral("UpdateError");

    bool operator==(const UpdateError&) const = default;
};

// The update checker's own error domain and its two codes that mean "no
// newer version" and "cancelled by the user"; every other code is a failure.
namespace UpdateErrorCode {
inline constexpr const char* domain = "de.talvik.wort-funk.update";
inline constexpr int noUpdate = 1001;
inline constexpr int cancelledByUser = 4007;
inline constexpr int feedUnreachable = 2001;
inline constexpr int feedMalformed = 2002;
inline constexpr int feedNotSecure = 2003;
} // namespace UpdateErrorCode

// What a checker reports back, always on the GUI thread.
class UpdateCheckerDelegate {
public:
    virtual ~UpdateCheckerDelegate() = default;
    virtual void didFindValidUpdate(const UpdateItem& item) = 0;
    virtual void didNotFindUpdate(const UpdateError& reason) = 0;
    virtual void willDownloadUpdate(const UpdateItem& item) = 0;
    virtual void didAbort(const UpdateError& error) = 0;
};

// The updater behind the update controller: finds out whether a newer version
// exists and keeps its own two switches and the date of its last check.
// Installing stays with the system's package manager. GUI thread.
class UpdateChecker {
public:
    virtual ~UpdateChecker() = default;

    // Starts the updater: from now on it may check on its own schedule and
    // reports to `delegate` (which must outlive it or be cleared by
    // destroying the checker first).
    virtual void start(UpdateCheckerDelegate* delegate) = 0;
    // A check now; the answer comes through the delegate.
    virtual void checkForUpdates() = 0;
    // Whether there is anywhere to look for updates. Without it a check asks
    // nobody, answers nothing and records no check date.
    virtual bool hasUpdateSource() const { return true; }

    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool value) = 0;
    virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;
};

} // namespace wf
