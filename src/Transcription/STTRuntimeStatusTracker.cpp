/*
 * Keeps the latest run-time failure of a speech engine and signals when it changes. Both kinds of
 * failure report and the success report end in `setLastFailure()`, the one place that stores the
 * value and emits.
 */
#include "Transcription/STTRuntimeStatusTracker.h"

namespace wf {

STTRuntimeStatusTracker::STTRuntimeStatusTracker(std::function<QDateTime()> now, QObject* parent)
    : QObject(parent)
    , now_(std::move(now)) {
    // An empty function would throw when called, so the system clock in UTC takes its place.
    if (!now_) {
        now_ = [] { return QDateTime::currentDateTimeUtc(); };
    }
}

void STTRuntimeStatusTracker::recordFailure(const TranscriptionError& error) {
    recordFailure(error.userMessage());
}

void STTRuntimeStatusTracker::recordFailure(const QString& description) {
    QString message = description.trimmed();
    if (message.isEmpty()) {
        message = QStringLiteral("Unbekannter Fehler");
    }
    setLastFailure(Failure{now_(), message});
}

void STTRuntimeStatusTracker::recordSuccess() {
    setLastFailure(std::nullopt);
}

void STTRuntimeStatusTracker::setLastFailure(std::optional<Failure> failure) {
    // The time counts in the comparison: the same message at a later time is a new failure and
    // signals again, while a second success in a row does not.
    if (failure == lastFailure_) {
        return;
    }
    lastFailure_ = std::move(failure);
    Q_EMIT lastFailureChanged();
}

} // namespace wf
