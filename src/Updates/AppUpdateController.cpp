/*
 * Sits between the user interface and an `UpdateChecker`, passing requests down and turning the
 * checker's callbacks into availability changes and log records. The switches and the last check
 * date are read from the checker each time, so no second copy can drift. The found and not-found
 * callbacks change the offer; download starts and aborts are only logged. The checker holds a
 * pointer to this object as its delegate, which fixes the order of start and teardown.
 */
#include "Updates/AppUpdateController.h"

#include "Logging/AppLog.h"

namespace wf {

namespace {

QString flagText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void logUpdate(AppLog::Level level, const QString& message, const QString& event, const LogMeta& meta = {}) {
    AppLog::emit(AppLog::Category::appUpdate, level, message, event, meta);
}

// The variant for records that carry an error: its type name and description travel as a
// `LogError` beside the meta fields.
void logUpdate(AppLog::Level level, const QString& message, const QString& event, const LogMeta& meta,
               const UpdateError& error) {
    AppLog::emit(AppLog::Category::appUpdate, level, message, event, meta, std::nullopt,
                 LogError{error.typeName, error.description});
}

// A switch change: the update record and the file-only settings record.
void logSwitch(const QString& key, const QString& message, bool value) {
    logUpdate(AppLog::Level::notice, message, QStringLiteral("settings.change"),
              {{QStringLiteral("key"), key}, {QStringLiteral("value"), flagText(value)}});
    // Writes a line such as "automaticallyChecksForUpdates=true".
    AppLog::fileSink::settings(key + QLatin1Char('=') + flagText(value));
}

} // namespace

// Both fields must match for an offer to count as the same. Finding version 1.2 build 120 again
// stays silent, while build 121 under the same version emits `changed`.
void UpdateAvailabilityState::set(const QString& displayVersion, const QString& build) {
    Offer offer{displayVersion, build};
    if (available_ == offer) {
        return;
    }
    available_ = std::move(offer);
    Q_EMIT changed();
}

// Emits only if an offer was there, so repeated checks without a result don't disturb listeners.
void UpdateAvailabilityState::clear() {
    if (!available_) {
        return;
    }
    available_.reset();
    Q_EMIT changed();
}

// Takes ownership of the checker, which must not be null, as it is used at once.
AppUpdateController::AppUpdateController(std::unique_ptr<UpdateChecker> checker)
    : checker_(std::move(checker)) {
    checker_->start(this);
    logUpdate(AppLog::Level::info, QStringLiteral("updater started"), QStringLiteral("appUpdate.start"),
              {{QStringLiteral("auto"), flagText(checker_->automaticallyChecksForUpdates())}});
}

// The checker goes first, while this object is still a complete delegate and `availability_` still
// exists, in case it calls back during its own teardown.
AppUpdateController::~AppUpdateController() {
    checker_.reset();
}

// Without a source the request ends here with a system log entry, and no "appUpdate.checkStart"
// record is written. Automatic checks begin inside the checker and don't pass through this method.
void AppUpdateController::checkForUpdates() {
    if (!checker_->hasUpdateSource()) {
        AppLog::systemLog(AppLog::Category::appUpdate, AppLog::Level::info,
                          QStringLiteral("update check not started: no update source configured"));
        return;
    }
    logUpdate(AppLog::Level::info, QStringLiteral("manual update check requested"),
              QStringLiteral("appUpdate.checkStart"));
    checker_->checkForUpdates();
}

bool AppUpdateController::automaticallyChecksForUpdates() const {
    return checker_->automaticallyChecksForUpdates();
}

void AppUpdateController::setAutomaticallyChecksForUpdates(bool value) {
    // Setting the present value again writes nothing and leaves no record of a change.
    if (checker_->automaticallyChecksForUpdates() == value) {
        return;
    }
    checker_->setAutomaticallyChecksForUpdates(value);
    logSwitch(QStringLiteral("automaticallyChecksForUpdates"),
              QStringLiteral("automatic update checks toggled"), value);
}

bool AppUpdateController::automaticallyDownloadsUpdates() const {
    return checker_->automaticallyDownloadsUpdates();
}

void AppUpdateController::setAutomaticallyDownloadsUpdates(bool value) {
    if (checker_->automaticallyDownloadsUpdates() == value) {
        return;
    }
    checker_->setAutomaticallyDownloadsUpdates(value);
    logSwitch(QStringLiteral("automaticallyDownloadsUpdates"),
              QStringLiteral("automatic update install toggled"), value);
}

std::optional<QDateTime> AppUpdateController::lastUpdateCheckDate() const {
    return checker_->lastUpdateCheckDate();
}

// The domain is tested first because codes have meaning only within it: a foreign error that
// happens to carry the number of `cancelledByUser` is still a failure.
AppUpdateController::AbortClass AppUpdateController::abortClassification(const UpdateError& error) {
    if (error.domain != QLatin1String(UpdateErrorCode::domain)) {
        return AbortClass::failure;
    }
    if (error.code == UpdateErrorCode::cancelledByUser) {
        return AbortClass::cancelledByUser;
    }
    if (error.code == UpdateErrorCode::noUpdate) {
        return AbortClass::ignored;
    }
    return AbortClass::failure;
}

void AppUpdateController::didFindValidUpdate(const UpdateItem& item) {
    availability_.set(item.displayVersion, item.build);
    logUpdate(AppLog::Level::notice, QStringLiteral("update available"),
              QStringLiteral("appUpdate.available"),
              {{QStringLiteral("version"), item.displayVersion}, {QStringLiteral("build"), item.build}});
}

// Withdraws an offer from an earlier check, so the interface stops announcing it.
void AppUpdateController::didNotFindUpdate(const UpdateError& reason) {
    availability_.clear();
    logUpdate(AppLog::Level::info, QStringLiteral("no update found"), QStringLiteral("appUpdate.noUpdate"),
              {}, reason);
}

void AppUpdateController::willDownloadUpdate(const UpdateItem& item) {
    logUpdate(AppLog::Level::info, QStringLiteral("update download started"),
              QStringLiteral("appUpdate.downloadStart"), {{QStringLiteral("version"), item.displayVersion}});
}

// Leaves `availability_` alone: an update found earlier stays on offer when a later check fails. A
// cancellation and a failure share the event name and differ in level and message.
void AppUpdateController::didAbort(const UpdateError& error) {
    const LogMeta meta{{QStringLiteral("domain"), error.domain},
                       {QStringLiteral("code"), QString::number(error.code)}};
    switch (abortClassification(error)) {
    // Having no update is an ordinary outcome, so it leaves no error record.
    case AbortClass::ignored:
        return;
    case AbortClass::cancelledByUser:
        logUpdate(AppLog::Level::info, QStringLiteral("update cancelled by user"),
                  QStringLiteral("appUpdate.error"), meta, error);
        return;
    case AbortClass::failure:
        logUpdate(AppLog::Level::error, QStringLiteral("update aborted"), QStringLiteral("appUpdate.error"),
                  meta, error);
        return;
    }
}

} // namespace wf
