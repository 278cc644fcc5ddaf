#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <optional>

namespace wf {

class HistoryEntry;

// A finished transcript as the local transcript API serves it.
struct TranscriptEvent {
    std::uint64_t seq = 0;
    QUuid id;
    QDateTime ts;
    QString text; // the processed text, opened with the current field key
    std::optional<QString> language;
    std::optional<std::int64_t> durationMs;
    QString sttEngine;
    std::optional<QString> smoothingBackend;
    std::optional<QString> appBundleID;

    // No event for an entry that has not been numbered (sequence number 0).
    static std::optional<TranscriptEvent> from(const HistoryEntry& entry);
};

// Where the history publishes every appended entry: the transcript API's
// event hub implements it and guards its own state. Called on the main thread.
class TranscriptEventPublisher {
public:
    virtual ~TranscriptEventPublisher() = default;
    virtual void publish(const TranscriptEvent& event) = 0;
};

} // namespace wf
