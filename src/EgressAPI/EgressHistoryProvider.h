#pragma once

#include "Logging/AppLog.h"

#include <QByteArray>
#include <QDateTime>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <variant>

namespace wf {

enum class EgressHistoryFormat { json, csv, markdown, txt };
enum class EgressHistoryPrivacy { redacted, full };

QString rawValue(EgressHistoryFormat format);
QString rawValue(EgressHistoryPrivacy privacy);

// One history export as the API asks the history for it.
struct EgressHistoryRequest {
    // Entries with a sequence number above `seq` (all entries when none), in
    // ascending sequence-number order.
    struct SinceSeq {
        std::optional<std::uint64_t> seq;
        bool operator==(const SinceSeq&) const = default;
    };
    // Entries whose timestamp lies between `from` and `to`, both included, in
    // ascending time order.
    struct DateRange {
        QDateTime from;
        QDateTime to;
        bool operator==(const DateRange&) const = default;
    };

    std::variant<SinceSeq, DateRange> range;
    std::optional<int> limit; // keep only the newest `limit` of the selection
    EgressHistoryFormat format = EgressHistoryFormat::json;
    EgressHistoryPrivacy privacy = EgressHistoryPrivacy::redacted;

    bool operator==(const EgressHistoryRequest&) const = default;
};

// The export bytes, or why the export failed (type and message, for the log).
using EgressHistoryResult = std::expected<QByteArray, LogError>;
using EgressHistoryCompletion = std::function<void(EgressHistoryResult)>;

// What the API needs of the history: run one export and call the completion
// exactly once, on any thread, with the bytes or the error. The composition
// root installs one that runs the history store's export on the GUI thread.
using EgressHistoryProvider = std::function<void(const EgressHistoryRequest&, EgressHistoryCompletion)>;

} // namespace wf
