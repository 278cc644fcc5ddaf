#pragma once

#include "Transcription/TranscriptionEngine.h"

#include <QDateTime>
#include <QObject>
#include <functional>
#include <optional>

namespace wf {

// Remembers whether the latest use of a primary speech engine failed at run
// time, until a success (a transcription, or a successful connection test)
// proves it works again. Lives on the main thread; not persisted.
class STTRuntimeStatusTracker : public QObject {
    Q_OBJECT

public:
    struct Failure {
        QDateTime date;
        QString message; // shown to the user
        bool operator==(const Failure&) const = default;
    };

    explicit STTRuntimeStatusTracker(std::function<QDateTime()> now = {}, QObject* parent = nullptr);

    const std::optional<Failure>& lastFailure() const { return lastFailure_; }

    // What the views show: the error's German text, trimmed; "Unbekannter
    // Fehler" when nothing is left.
    void recordFailure(const TranscriptionError& error);
    void recordFailure(const QString& description);
    void recordSuccess();

Q_SIGNALS:
    // Only when the stored value really changed.
    void lastFailureChanged();

private:
    void setLastFailure(std::optional<Failure> failure);

    std::function<QDateTime()> now_;
    std::optional<Failure> lastFailure_;
};

} // namespace wf
