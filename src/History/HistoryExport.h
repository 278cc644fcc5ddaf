#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace wf {

// The four export formats, in the order they are offered.
enum class HistoryExportFormat { json, csv, markdown, txt };

struct HistoryExportFormats {
    static const std::vector<HistoryExportFormat>& all();
    static QString id(HistoryExportFormat format); // "json", "csv", "markdown", "txt"
    static std::optional<HistoryExportFormat> fromId(const QString& id);
    static QString displayName(HistoryExportFormat format);   // "JSON", "CSV", "Markdown", "Text (.txt)"
    static QString fileExtension(HistoryExportFormat format); // "json", "csv", "md", "txt"
    // Whether the privacy choice applies; CSV and text are always exported in full.
    static bool supportsRedacted(HistoryExportFormat format);
};

// Metadata only, or with the decrypted texts.
enum class HistoryExportPrivacy { redacted, full };

struct HistoryExportPrivacies {
    static const std::vector<HistoryExportPrivacy>& all();
    static QString id(HistoryExportPrivacy privacy); // "redacted", "full"
    static std::optional<HistoryExportPrivacy> fromId(const QString& id);
    static QString
    displayName(HistoryExportPrivacy privacy); // "Redacted (nur Metadaten)", "Full (mit Klartext)"
};

// The export panel's request: both bounds inclusive, to the millisecond.
struct HistoryExportRequest {
    QDateTime from;
    QDateTime to;
    HistoryExportFormat format = HistoryExportFormat::json;
    HistoryExportPrivacy privacy = HistoryExportPrivacy::redacted;
};

// The transcript API's request: entries after a sequence number, or in a date
// range, cut to the newest `limit` (none, 0 or below: all).
struct HistorySeqExportRequest {
    struct SinceSeq {
        std::optional<std::uint64_t> seq;
    };
    struct DateRange {
        QDateTime from;
        QDateTime to;
    };
    using Range = std::variant<SinceSeq, DateRange>;

    Range range = SinceSeq{};
    std::optional<std::int64_t> limit;
    HistoryExportFormat format = HistoryExportFormat::json;
    HistoryExportPrivacy privacy = HistoryExportPrivacy::redacted;
};

struct HistoryExportPreview {
    std::int64_t entryCount = 0;
    std::int64_t wordCount = 0;
    bool operator==(const HistoryExportPreview&) const = default;
};

// What the medium forensic copy adds to an exported entry.
struct MediumExtras {
    std::optional<std::int64_t> promptLen;
    double fillerDensity = 0;
    std::optional<bool> adaptiveEnabled;
    std::optional<std::vector<QString>> adaptiveActivations;
    std::optional<std::vector<QString>> adaptiveLexiconTerms;
};

// The detail levels of the single-entry copy, in the order they are offered.
enum class ForensicCopyDetail { full, medium, shortForm };

struct ForensicCopyDetails {
    static const std::vector<ForensicCopyDetail>& all();
    static QString id(ForensicCopyDetail detail);          // "full", "medium", "short"
    static QString displayName(ForensicCopyDetail detail); // "Komplett", "Mittel", "Kurz"
};

// The moment and the application version an export document is stamped with.
struct HistoryExportStamp {
    QDateTime now;
    std::optional<QString> appVersion;
    // The clock's moment and the running application's version (none when unset).
    static HistoryExportStamp current();
};

} // namespace wf
