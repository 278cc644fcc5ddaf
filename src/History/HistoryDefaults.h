#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace wf {

// The few user-defaults values the history keeps: the last sequence number
// handed out ("egressApi.lastSeq"). The composition root adapts the
// application's defaults store to it. Main thread.
class HistoryDefaults {
public:
    static constexpr const char* lastSeqKey = "egressApi.lastSeq";

    virtual ~HistoryDefaults() = default;
    // The value when the key holds an integer; absent when missing or of another type.
    virtual std::optional<std::int64_t> integer(const QString& key) const = 0;
    virtual void setInteger(const QString& key, std::int64_t value) = 0;
};

} // namespace wf
