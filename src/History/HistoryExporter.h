#pragma once

#include "History/HistoryEntry.h"
#include "History/HistoryExport.h"
#include "History/LexiconSnapshotStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace wf {

// Turns history records into export documents (JSON, CSV, Markdown, text) and
// one record into the forensic single-entry copy. Stateless; returns bytes
// only, the caller writes them. Documents never fail: a number that is not
// finite is written as null in JSON. Texts are opened with the current field
// cipher while each entry is built; a text that cannot be opened reads "".
// Main thread (the records are QObjects of the store).
struct HistoryExporter {
    using Entries = std::vector<std::shared_ptr<HistoryEntry>>;

    // The transcript API's export: select, then encode in the request's format.
    static QByteArray exportEntries(const Entries& entries, const HistorySeqExportRequest& request,
                                    const HistoryExportStamp& stamp = HistoryExportStamp::current());
    // The export panel's export: the date range, no limit.
    static QByteArray exportEntries(const Entries& entries, const HistoryExportRequest& request,
                                    const HistoryExportStamp& stamp = HistoryExportStamp::current());
    // Entry and word count of the date range; format and privacy do not matter.
    static HistoryExportPreview preview(const Entries& entries, const HistoryExportRequest& request);
    // "wort-funk-export-2025-03-04.md": `today` as a date of the user's time zone.
    static QString suggestedFilename(HistoryExportFormat format, const QDateTime& today);

    // Records stamped within [from, to], ascending by time (stable).
    static Entries filter(const Entries& entries, const QDateTime& from, const QDateTime& to);
    // Records after `sinceSeq`, ascending by sequence number, cut to the newest `limit`.
    static Entries filter(const Entries& entries, std::optional<std::uint64_t> sinceSeq,
                          std::optional<std::int64_t> limit);

    // One exported record as a JSON object.
    static nlohmann::json jsonEntry(const HistoryEntry& entry, HistoryExportPrivacy privacy,
                                    bool stripVariants, bool stripPromptText,
                                    const std::optional<MediumExtras>& mediumExtras);
    // "Positiv", "Negativ", or the decimal text.
    static QString ratingDisplayName(std::int64_t rating);

    // The single-entry copy; the snapshot is used by `full` only.
    static QByteArray exportSingleEntryJSON(
        const HistoryEntry& entry, const std::optional<LexiconSnapshot>& lexiconSnapshot,
        ForensicCopyDetail detail, const QDateTime& now,
        const std::optional<QString>& appVersion = HistoryExportStamp::current().appVersion);

    // Readers of the adaptive-prompt keys of the extra metadata.
    static std::optional<bool> adaptiveEnabled(const HistoryEntry& entry);
    static std::optional<std::vector<QString>> adaptiveActivations(const HistoryEntry& entry);
    static std::optional<std::vector<QString>> adaptiveLexiconTerms(const HistoryEntry& entry);
    // {"term": n, "soundsLike": m} of the term and sounds-like hits; empty without hits.
    static std::map<QString, std::int64_t> lexiconHitSummary(const std::optional<LexiconHits>& hits);

    // The shared formatters. UTC with milliseconds and "Z"; any thread.
    static QString iso8601(const QDateTime& instant);
    // "yyyy-MM-dd" in the user's time zone.
    static QString filenameDate(const QDateTime& instant);
    // Medium date and short time in the user's locale and time zone.
    static QString mdHeaderDate(const QDateTime& instant);

    // A CSV field: quoted (inner quotes doubled) when it holds , " LF or CR.
    static QString csvEscape(const QString& field);
};

} // namespace wf
