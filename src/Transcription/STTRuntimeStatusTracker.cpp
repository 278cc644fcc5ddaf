#include "Transcription/STTRuntimeStatusTracker.h"

namespace wf {

namespace {

// Carries the connection-test notification to every tracker.
class ConnectionTestNotifier : public QObject {
    Q_OBJECT

public:
    static ConnectionTestNotifier& instance() {
        static auto* notifier = new ConnectionTestNotifier; // never destroyed: safe at exit
        return *notifier;
    }

Q_SIGNALS:
    void succeeded();
};

} // namespace

void STTRuntimeStatusTracker::postConnectionTestSucceeded() {
    Q_EMIT ConnectionTestNotifier::instance().succeeded();
}

STTRuntimeStatusTracker::STTRuntimeStatusTracker(std::function<QDateTime()> now, QObject* parent)
    : QObject(parent)
    , now_(std::move(now)) {
    if (!now_) {
        now_ = [] { return QDateTime::currentDateTimeUtc(); };
    }
    // Queued onto this tracker's thread; the connection dies with the tracker.
    connect(&ConnectionTestNotifier::instance(), &ConnectionTestNotifier::succeeded, this,
            &STTRuntimeStatusTracker::recordSuccess, Qt::QueuedConnection);
}

void STTRuntimeStatusTracker::recordFailure(const TranscriptionError& error) {
    recordFailure(error.description());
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
    if (failure == lastFailure_) {
        return;
    }
    lastFailure_ = std::move(failure);
    Q_EMIT lastFailureChanged();
}

} // namespace wf

#include "STTRuntimeStatusTracker.moc"
