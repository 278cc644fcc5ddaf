#pragma once

#include <QString>
#include <cstdint>

namespace wf {

// One live partial transcript as the API's live stream sends it.
struct EgressPartialEvent {
    QString type = QStringLiteral("partial"); // always "partial", also for the final partial
    QString text;
    bool isFinal = false;
    std::int64_t audioEndMs = 0; // position in the recording up to which the partial reaches

    EgressPartialEvent() = default;
    EgressPartialEvent(QString text, bool isFinal, std::int64_t audioEndMs)
        : text(std::move(text))
        , isFinal(isFinal)
        , audioEndMs(audioEndMs) {}

    bool operator==(const EgressPartialEvent&) const = default;
};

} // namespace wf
