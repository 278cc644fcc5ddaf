/*
 * Maps a stored history entry to the event the API serves, turning a processing time of zero or
 * less into an absent duration: 0 gives none, 850 gives 850.
 */
#include "History/TranscriptEvent.h"

#include "History/HistoryEntry.h"

namespace wf {

std::optional<TranscriptEvent> TranscriptEvent::from(const HistoryEntry& entry) {
    const auto& f = entry.stored();
    if (f.sequenceNumber == 0) {
        return std::nullopt;
    }
    return TranscriptEvent{
        f.sequenceNumber,   f.id,
        f.timestamp,        entry.processedText(),
        f.locale,           f.processingMs > 0 ? std::optional<std::int64_t>(f.processingMs) : std::nullopt,
        f.engine,           f.layer3Backend,
        f.targetAppBundleID};
}

} // namespace wf
